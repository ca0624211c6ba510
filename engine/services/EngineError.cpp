/*
 * Takes engine errors to the user interface bridge and turns the outcome into a result code. Each
 * JTERROR enters a process-wide handle table when built and leaves it when destroyed, so a
 * JTERRORHANDLER keeps only a number and looks the error up at each read. The Post functions build
 * an error and hand it to JTERRORMGR::LogError, which owns it from then on, lists it, shows it and
 * counts it against a maximum. The fix variants then read through the handle whether the fix was
 * applied. The handle table takes no lock, so its users must not run at the same time.
 */
#include "engine/services/EngineError.h"

#include "engine/services/UiBridge.h"
#include "engine/support/DbgPrint.h"

#include <new>
#include <vector>

JTERRORMGR* ErrorMgr = nullptr;

namespace {

// Live errors by handle: the low 20 bits name a slot (from 1), the high 12 bits its use count,
// so that a handle kept past its error's end never names the next error in that slot.
constexpr std::uint32_t kSlotBits = 20;
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;

struct Slot {
    JTERROR* error = nullptr;
    std::uint32_t generation = 0;
};

struct HandleTable {
    std::vector<Slot> slots;
    // Zero-based indexes of slots whose error has ended; the last one freed is reused first.
    std::vector<std::uint32_t> free;

    // The first error gets 0x100001 and the next one in the same slot 0x200001. The use count
    // wraps after 4096 uses, but the slot part starts at 1, so 0 can stand for no handle. It is
    // returned when all slots are taken.
    JTERRORHANDLE Register(JTERROR* error) {
        std::uint32_t index;
        if (!free.empty()) {
            index = free.back();
            free.pop_back();
        } else {
            if (slots.size() >= kSlotMask)
                return 0;
            slots.emplace_back();
            index = static_cast<std::uint32_t>(slots.size() - 1);
        }
        Slot& s = slots[index];
        s.error = error;
        s.generation = (s.generation + 1) & 0xFFF;
        return (s.generation << kSlotBits) | (index + 1);
    }

    // The use count is not compared here, so a handle may be given only once, by its error's
    // destructor; a second time would put the slot on the free list twice.
    void Unregister(JTERRORHANDLE handle) {
        std::uint32_t index = (handle & kSlotMask);
        if (index == 0 || index > slots.size())
            return;
        slots[index - 1].error = nullptr;
        free.push_back(index - 1);
    }

    JTERROR* Find(JTERRORHANDLE handle) const {
        std::uint32_t index = handle & kSlotMask;
        if (index == 0 || index > slots.size())
            return nullptr;
        const Slot& s = slots[index - 1];
        // An old handle to a reused slot fails on the count. In a slot freed but not yet reused
        // the count still matches, and the cleared pointer gives null.
        return s.generation == (handle >> kSlotBits) ? s.error : nullptr;
    }
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// The host's bridge is looked up at each call, so one installed later is used from then on.
UIBRIDGE& Bridge() {
    static UIBRIDGE fallback;
    return EngineUIBridge ? *EngineUIBridge : fallback;
}

// Both list codes reach callers of the Post functions as the one limit code.
std::uint32_t LimitCode(std::uint32_t rc) {
    return (rc == JTLIST_FULL || rc == JTERR_LIST_743) ? JTERR_LIMIT : rc;
}

} // namespace

// With a full table the handle is 0: the error exists, but no handler can find it.
JTERROR::JTERROR(std::uint32_t c, std::uint32_t s) : code(c), severity(s) {
    handle_ = Handles().Register(this);
}

JTERROR::JTERROR(std::uint32_t c, std::uint32_t s, std::uint32_t p1) : JTERROR(c, s) {
    AddParameter(p1);
}

JTERROR::JTERROR(std::uint32_t c, std::uint32_t s, std::uint32_t p1, std::uint32_t p2)
    : JTERROR(c, s) {
    AddParameter(p1);
    AddParameter(p2);
}

JTERROR::~JTERROR() {
    if (handle_ != 0)
        Handles().Unregister(handle_);
}

// A parameter that finds no memory is dropped silently, so the count can be lower than what was
// passed.
void JTERROR::AddParameter(std::uint32_t value) {
    auto* item = new (std::nothrow) JTLISTULONG(value);
    if (item == nullptr)
        return;
    std::uint32_t rc = parameters.Add(item);
    // JTERR_LIST_743 is treated as added: the item is then left to the list, and only other
    // failures delete it.
    if (rc != 0 && rc != JTERR_LIST_743)
        delete item;
}

// A plain logged error has no fix: this clears any earlier state and choice, and 1 says that
// nothing was applied.
std::uint32_t JTLOGERROR::ApplyFix(JTFIXREPLY* reply) {
    fixApplied = 0;
    if (reply != nullptr)
        reply->choice = 0;
    return 1;
}

ENGINE_FIX_ERROR::ENGINE_FIX_ERROR(std::uint32_t offer, std::uint32_t c, std::uint32_t s)
    : JTERROR(c, s) {
    // Only an offer of exactly 1 counts; 2, for instance, is stored as 0.
    fixOffered = offer == 1 ? 1 : 0;
}
ENGINE_FIX_ERROR::ENGINE_FIX_ERROR(std::uint32_t offer, std::uint32_t c, std::uint32_t s,
                                   std::uint32_t p1)
    : JTERROR(c, s, p1) {
    fixOffered = offer == 1 ? 1 : 0;
}
ENGINE_FIX_ERROR::ENGINE_FIX_ERROR(std::uint32_t offer, std::uint32_t c, std::uint32_t s,
                                   std::uint32_t p1, std::uint32_t p2)
    : JTERROR(c, s, p1, p2) {
    fixOffered = offer == 1 ? 1 : 0;
}

std::uint32_t ENGINE_FIX_ERROR::ApplyFix(JTFIXREPLY* /*reply*/) {
    if (fixOffered) {
        fixApplied = 1;
        return 0;
    }
    fixApplied = 0;
    return 1;
}

// Looked up anew at each call. Once the error is gone, the getters give 0 or null, which for the
// numbers looks the same as a real 0, and ApplyFix gives JTERR_BAD_ARGUMENT.
JTERROR* JTERRORHANDLER::GetError() const {
    return Handles().Find(handle_);
}

JTLIST* JTERRORHANDLER::GetParameters() const {
    JTERROR* e = GetError();
    return e ? &e->parameters : nullptr;
}
std::uint32_t JTERRORHANDLER::GetParameterCount() const {
    JTERROR* e = GetError();
    return e ? e->parameters.GetCount() : 0;
}
std::uint32_t JTERRORHANDLER::GetFixOffered() const {
    JTERROR* e = GetError();
    return e ? e->fixOffered : 0;
}
std::uint32_t JTERRORHANDLER::GetCode() const {
    JTERROR* e = GetError();
    return e ? e->code : 0;
}
std::uint32_t JTERRORHANDLER::GetSeverity() const {
    JTERROR* e = GetError();
    return e ? e->severity : 0;
}
std::uint32_t JTERRORHANDLER::GetFixApplied() const {
    JTERROR* e = GetError();
    return e ? e->fixApplied : 0;
}
std::uint32_t JTERRORHANDLER::ApplyFix(JTFIXREPLY* reply) const {
    JTERROR* e = GetError();
    return e ? e->ApplyFix(reply) : JTERR_BAD_ARGUMENT;
}

std::uint32_t JTERRORMGR::Clear() {
    counter_ = 0;
    return JTERRORLIST::Clear();
}

// Takes the error over and nulls the caller's pointer, whatever the result. The handle stays 0
// unless the error was added to the list.
std::uint32_t JTERRORMGR::LogError(JTERROR** error, JTERRORHANDLE* handle) {
    JTERRORHANDLE local = 0;
    if (handle == nullptr)
        handle = &local;
    *handle = 0;
    if (error == nullptr || *error == nullptr) {
        DbgPrint("LogError Error: Invalid error object passed into function\n");
        return JTERR_BAD_ARGUMENT;
    }
    JTERROR* e = *error;
    *error = nullptr;
    if (list_.IsFull()) {
        delete e;
        return JTLIST_FULL;
    }
    const bool counts = e->severity >= threshold_;
    // Past the maximum a counting error is dropped unseen with result 0. Errors below the
    // threshold are still listed and shown.
    if (counts && counter_ >= maximum_) {
        delete e;
        return 0;
    }
    e->mustAccept = e->severity == SEV_MUST_ACCEPT;
    std::uint32_t rc = Add(e);
    if (rc != 0) {
        delete e;
        return rc;
    }
    e->owner = this;
    *handle = e->Handle();
    // Whether the fix was applied is read right after this call, so ApplyFix has to run within it
    // to have an effect on the result.
    rc = Bridge().HandleError(*handle);
    // The bridge may not delete the error, but the list is the owner: read it through the
    // handle so that an error that went away is never touched.
    JTERROR* still = JTERRORHANDLER(*handle).GetError();
    const bool applied = still != nullptr && still->fixApplied != 0;
    // An applied fix keeps the error from using up the maximum.
    if (counts && !applied)
        ++counter_;
    // The error that reaches the maximum already reports it: with a maximum of 3, the third
    // counted one returns JTERR_LIMIT and the fourth is dropped above.
    if (rc == 0 && (list_.IsFull() || counter_ >= maximum_))
        rc = JTERR_LIMIT;
    // Comes last so that an unfixed error of this severity gives JTERR_CANCELLED even over a limit
    // or bridge code.
    if (still != nullptr && still->mustAccept && !applied)
        rc = JTERR_CANCELLED;
    return rc;
}

namespace {

std::uint32_t Post(JTERRORMGR* mgr, JTERROR* e, JTERRORHANDLE* handle) {
    // A null error means that the allocation in the caller failed.
    if (e == nullptr)
        return JTERR_NO_MEMORY;
    if (mgr == nullptr) {
        delete e;
        return JTERR_BAD_ARGUMENT;
    }
    return LimitCode(mgr->LogError(&e, handle));
}

std::uint32_t PostFix(JTERRORMGR* mgr, std::uint32_t kind, JTERROR* e, JTERRORHANDLE* handle) {
    if (kind != kEngineFixErrorKind) {
        delete e;
        return JTERR_BAD_ARGUMENT;
    }
    // The handle is needed below to read the outcome, even when the caller does not want it.
    JTERRORHANDLE local = 0;
    if (handle == nullptr)
        handle = &local;
    std::uint32_t rc = Post(mgr, e, handle);
    if (rc == JTERR_NO_MEMORY && *handle == 0)
        return rc;
    JTERRORHANDLER handler(*handle);
    if (handler.GetError() == nullptr) {
        // The manager dropped the error (list full or limit reached): nothing to read back.
        return rc != 0 ? rc : std::uint32_t{JTERR_LIMIT};
    }
    // While the error is still there, the code from Post is set aside and only the fix decides: 0
    // when applied, otherwise JTERR_CANCELLED, even if this error reached the maximum.
    return handler.GetFixApplied() == 0 ? std::uint32_t{JTERR_CANCELLED} : 0u;
}

} // namespace

std::uint32_t PostError(JTERRORMGR* mgr, std::uint32_t code, std::uint32_t severity,
                        JTERRORHANDLE* handle) {
    return Post(mgr, new (std::nothrow) JTLOGERROR(code, severity), handle);
}

std::uint32_t PostError1(JTERRORMGR* mgr, std::uint32_t code, std::uint32_t severity,
                         std::uint32_t p1, JTERRORHANDLE* handle) {
    return Post(mgr, new (std::nothrow) JTLOGERROR(code, severity, p1), handle);
}

// Returns 0 only when the fix was applied, so a caller may go on with the repair on 0 alone.
std::uint32_t PostFixError(JTERRORMGR* mgr, std::uint32_t offer, std::uint32_t kind,
                           std::uint32_t code, std::uint32_t severity, JTERRORHANDLE* handle) {
    return PostFix(mgr, kind, new (std::nothrow) ENGINE_FIX_ERROR(offer, code, severity), handle);
}

std::uint32_t PostFixError1(JTERRORMGR* mgr, std::uint32_t offer, std::uint32_t kind,
                            std::uint32_t code, std::uint32_t severity, std::uint32_t p1,
                            JTERRORHANDLE* handle) {
    return PostFix(mgr, kind, new (std::nothrow) ENGINE_FIX_ERROR(offer, code, severity, p1),
                   handle);
}

std::uint32_t PostFixError2(JTERRORMGR* mgr, std::uint32_t offer, std::uint32_t kind,
                            std::uint32_t code, std::uint32_t severity, std::uint32_t p1,
                            std::uint32_t p2, JTERRORHANDLE* handle) {
    return PostFix(mgr, kind, new (std::nothrow) ENGINE_FIX_ERROR(offer, code, severity, p1, p2),
                   handle);
}

// Posts to the global manager; while that is null the result is JTERR_BAD_ARGUMENT.
std::uint32_t jtPostFixError(std::uint32_t offer, std::uint32_t code, std::uint32_t severity) {
    return PostFixError(ErrorMgr, offer, kEngineFixErrorKind, code, severity, nullptr);
}
std::uint32_t jtPostFixError1(std::uint32_t offer, std::uint32_t code, std::uint32_t severity,
                              std::uint32_t p1) {
    return PostFixError1(ErrorMgr, offer, kEngineFixErrorKind, code, severity, p1, nullptr);
}
std::uint32_t jtPostFixError2(std::uint32_t offer, std::uint32_t code, std::uint32_t severity,
                              std::uint32_t p1, std::uint32_t p2) {
    return PostFixError2(ErrorMgr, offer, kEngineFixErrorKind, code, severity, p1, p2, nullptr);
}
