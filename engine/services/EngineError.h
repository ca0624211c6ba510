#pragma once
// Engine error objects, the error manager that shows them through the bridge, and the error
// handle that the user-interface side holds: an index into a table of live errors, so that a
// handle of an error that is gone names nothing instead of freed memory.

#include "engine/services/JtList.h"

#include <cstdint>

using JTERRORHANDLE = std::uint32_t; // 0: none

enum : std::uint32_t {
    JTERR_NO_MEMORY = 3,
    JTERR_BAD_ARGUMENT = 4,
    JTERR_CANCELLED = 7,
    JTERR_LIMIT = 983,
    JTERR_LIST_743 = 743,
};

// Severities.
enum : std::uint32_t {
    SEV_INFORMATION = 32,
    SEV_WARNING = 64,
    SEV_ERROR = 96,
    SEV_MUST_ACCEPT = 128,
};

inline constexpr std::uint32_t kEngineFixErrorKind = 9;

class JTERRORMGR;

// The user's answer to a fix question and the values that go with it.
struct JTFIXREPLY {
    std::uint32_t choice = 0;
    JTLIST values;
};

class JTERROR : public JTLISTITEM {
public:
    JTERROR(std::uint32_t code, std::uint32_t severity);
    JTERROR(std::uint32_t code, std::uint32_t severity, std::uint32_t p1);
    JTERROR(std::uint32_t code, std::uint32_t severity, std::uint32_t p1, std::uint32_t p2);
    ~JTERROR() override;
    // 0 when the fix was taken.
    virtual std::uint32_t ApplyFix(JTFIXREPLY* reply) = 0;

    JTERRORHANDLE Handle() const { return handle_; }

    JTLIST parameters;
    JTERRORMGR* owner = nullptr;
    std::uint32_t code;
    std::uint32_t severity;
    std::uint32_t fixOffered = 0;
    std::uint32_t fixApplied = 0;
    bool mustAccept = false;

protected:
    void AddParameter(std::uint32_t value);

private:
    JTERRORHANDLE handle_;
};

// An error that only reports.
class JTLOGERROR : public JTERROR {
public:
    using JTERROR::JTERROR;
    std::uint32_t ApplyFix(JTFIXREPLY* reply) override;
};

// An error that offers a repair when created with offer 1.
class ENGINE_FIX_ERROR : public JTERROR {
public:
    ENGINE_FIX_ERROR(std::uint32_t offer, std::uint32_t code, std::uint32_t severity);
    ENGINE_FIX_ERROR(std::uint32_t offer, std::uint32_t code, std::uint32_t severity,
                     std::uint32_t p1);
    ENGINE_FIX_ERROR(std::uint32_t offer, std::uint32_t code, std::uint32_t severity,
                     std::uint32_t p1, std::uint32_t p2);
    std::uint32_t ApplyFix(JTFIXREPLY* reply) override;
};

// The user-interface side's view of an error through its handle.
class JTERRORHANDLER : public JTLISTITEM {
public:
    explicit JTERRORHANDLER(JTERRORHANDLE handle) : handle_(handle) {}
    // The error, or null when the handle names no live error.
    JTERROR* GetError() const;
    JTLIST* GetParameters() const;
    std::uint32_t GetParameterCount() const;
    std::uint32_t GetFixOffered() const;
    std::uint32_t GetCode() const;
    std::uint32_t GetSeverity() const;
    std::uint32_t GetFixApplied() const;
    std::uint32_t ApplyFix(JTFIXREPLY* reply) const;

private:
    JTERRORHANDLE handle_;
};

class JTERRORLIST {
public:
    explicit JTERRORLIST(std::uint32_t maximum) : list_(maximum) {}
    virtual ~JTERRORLIST() { list_.Clear(); }
    JTERRORLIST(const JTERRORLIST&) = delete;
    JTERRORLIST& operator=(const JTERRORLIST&) = delete;

    virtual std::uint32_t Retrieve(JTLISTITEM** item, std::uint32_t n) {
        return list_.Retrieve(item, n);
    }
    virtual std::uint32_t DeleteCurrent() { return list_.DeleteCurrent(); }
    virtual std::uint32_t RemoveCurrent(JTLISTITEM** item) { return list_.RemoveCurrent(item); }
    virtual std::uint32_t Add(JTLISTITEM* item) { return list_.Add(item); }
    virtual std::uint32_t Clear() { return list_.Clear(); }

    std::uint32_t GetCount() const { return list_.GetCount(); }
    bool IsFull() const { return list_.IsFull(); }

protected:
    JTLIST list_;
};

class JTERRORMGR : public JTERRORLIST {
public:
    JTERRORMGR(std::uint32_t listSize, std::uint32_t threshold, std::uint32_t maximum)
        : JTERRORLIST(listSize), threshold_(threshold), maximum_(maximum) {}

    std::uint32_t Clear() override;
    // The error passes to the manager; *error is cleared.
    std::uint32_t LogError(JTERROR** error, JTERRORHANDLE* handle);
    std::uint32_t Counter() const { return counter_; }

private:
    std::uint32_t threshold_;
    std::uint32_t maximum_;
    std::uint32_t counter_ = 0;
};

// The engine's error manager; null outside the engine globals.
extern JTERRORMGR* ErrorMgr;

std::uint32_t PostError(JTERRORMGR* mgr, std::uint32_t code, std::uint32_t severity,
                        JTERRORHANDLE* handle);
std::uint32_t PostError1(JTERRORMGR* mgr, std::uint32_t code, std::uint32_t severity,
                         std::uint32_t p1, JTERRORHANDLE* handle);
std::uint32_t PostFixError(JTERRORMGR* mgr, std::uint32_t offer, std::uint32_t kind,
                           std::uint32_t code, std::uint32_t severity, JTERRORHANDLE* handle);
std::uint32_t PostFixError1(JTERRORMGR* mgr, std::uint32_t offer, std::uint32_t kind,
                            std::uint32_t code, std::uint32_t severity, std::uint32_t p1,
                            JTERRORHANDLE* handle);
std::uint32_t PostFixError2(JTERRORMGR* mgr, std::uint32_t offer, std::uint32_t kind,
                            std::uint32_t code, std::uint32_t severity, std::uint32_t p1,
                            std::uint32_t p2, JTERRORHANDLE* handle);
// The short forms the engine uses: the global manager and kind 9.
std::uint32_t jtPostFixError(std::uint32_t offer, std::uint32_t code, std::uint32_t severity);
std::uint32_t jtPostFixError1(std::uint32_t offer, std::uint32_t code, std::uint32_t severity,
                              std::uint32_t p1);
std::uint32_t jtPostFixError2(std::uint32_t offer, std::uint32_t code, std::uint32_t severity,
                              std::uint32_t p1, std::uint32_t p2);
