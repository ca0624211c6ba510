/*
 * Plain value holder that AdvancedEditor reads and writes through a reference. The setters store
 * what they are given, except that the compression is forced into its range.
 */
#pragma once
// The options of the definition being edited: file-system check, verifications, compression,
// splitting and password.

#include <string>

class AdvancedOptions {
public:
    static constexpr int kDefaultSplitSize = 670000000;

    bool GetCheckFileSystems() const { return checkFileSystems_; }
    void SetCheckFileSystems(bool v) { checkFileSystems_ = v; }
    bool GetVerifyWrites() const { return verifyWrites_; }
    void SetVerifyWrites(bool v) { verifyWrites_ = v; }
    bool GetVerifyImage() const { return verifyImage_; }
    void SetVerifyImage(bool v) { verifyImage_ = v; }
    // 0 high, 1 low, 2 none.
    int GetCompression() const { return compression_; }
    // Out-of-range values become 0: SetCompression(5) stores 0.
    void SetCompression(int v) { compression_ = (v >= 0 && v <= 2) ? v : 0; }
    bool GetSplitImage() const { return splitImage_; }
    void SetSplitImage(bool v) { splitImage_ = v; }
    int GetSplitSize() const { return splitSize_; }
    // No range check here; the limits of a split size are applied by AdvancedEditor::Validate, and
    // only while splitting is on.
    void SetSplitSize(int v) { splitSize_ = v; }
    bool GetUsePassword() const { return usePassword_; }
    void SetUsePassword(bool v) { usePassword_ = v; }
    std::string GetPassword() const { return password_; }
    void SetPassword(const std::string& v) { password_ = v; }
    std::string GetPasswordConfirm() const { return passwordConfirm_; }
    void SetPasswordConfirm(const std::string& v) { passwordConfirm_ = v; }

    // Assigns a fresh object, so the member initialisers below are the single place for defaults.
    // The object stays where it is, and references to it remain valid.
    void Reset() { *this = AdvancedOptions(); }

private:
    bool checkFileSystems_ = false;
    bool verifyWrites_ = false;
    bool verifyImage_ = false;
    int compression_ = 0;
    bool splitImage_ = false;
    int splitSize_ = kDefaultSplitSize;
    bool usePassword_ = false;
    std::string password_;
    std::string passwordConfirm_;
};
