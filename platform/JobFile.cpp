/*
 * Turns the bytes of a .job file into a JobFile and back. Parsing walks the bytes once through a
 * Reader whose U16 and U32 check nothing, so a Need call covers each group of reads, and the two
 * offsets stored in the fixed section must equal the positions the walk reaches. Serializing
 * appends the fields in the same order and fills in the trigger offset once the variable section
 * is written. The order of the calls is the layout, so a field added to one function must be added
 * to the other at the same place.
 */
#include "platform/JobFile.h"

#include <random>

namespace platform {
namespace {

// The sum of what ParseJobFile reads under its first check: versions 4, UUID 16, offsets 4, four
// words 8, five double words 20, run date 16.
constexpr std::size_t kFixedSize = 68;
// Twelve words besides the four of Type, and four double words: 24 + 8 + 16.
constexpr std::size_t kTriggerSize = 48;

// Holds a reference to the bytes, so the vector must outlive the reader and keep its size.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& b) : b_(b) {}
    // Subtracts from the size instead of adding to pos_, so a large n cannot wrap. This relies on
    // pos_ never passing the end, which holds while each read is covered by a check.
    bool Need(std::size_t n) const { return b_.size() - pos_ >= n; }
    std::uint16_t U16() {
        // Low byte first: 0x34, 0x12 gives 0x1234.
        std::uint16_t v = static_cast<std::uint16_t>(b_[pos_] | b_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::uint32_t U32() {
        // The low word needs its own statement: C++ does not fix which operand of | is evaluated
        // first, and each U16 call moves pos_.
        std::uint32_t lo = U16();
        return lo | static_cast<std::uint32_t>(U16()) << 16;
    }
    bool Text(std::u16string* out) {
        if (!Need(2))
            return false;
        std::uint16_t count = U16();
        // Twice a 16-bit count can exceed 16 bits, so the product is formed in size_t.
        if (!Need(std::size_t{count} * 2))
            return false;
        out->clear();
        for (std::uint16_t i = 0; i < count; ++i)
            out->push_back(static_cast<char16_t>(U16()));
        // The count includes the terminating zero; a text without one is taken as it stands.
        if (!out->empty() && out->back() == 0)
            out->pop_back();
        // Written back with its zero, a text must leave room for it in the count.
        return out->size() < 0xFFFF;
    }
    bool Bytes(std::vector<std::uint8_t>* out) {
        if (!Need(2))
            return false;
        std::uint16_t size = U16();
        if (!Need(size))
            return false;
        out->assign(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    b_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
        pos_ += size;
        return true;
    }
    // Public because ParseJobFile steps over the UUID with it and compares it with the stored
    // offsets.
    std::size_t pos_ = 0;

private:
    const std::vector<std::uint8_t>& b_;
};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}
// An empty text is the count 0 alone, without a terminator; "ab" becomes 3, 'a', 'b', 0.
void PutText(std::vector<std::uint8_t>& out, const std::u16string& text) {
    if (text.empty()) {
        Put16(out, 0);
        return;
    }
    Put16(out, static_cast<std::uint16_t>(text.size() + 1));
    for (char16_t c : text)
        Put16(out, c);
    Put16(out, 0);
}
void PutBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    Put16(out, static_cast<std::uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

JobFile NewJobFile() {
    JobFile job;
    std::random_device random;
    // Four draws of 32 bits fill the 16 bytes, lowest byte of each draw first.
    for (std::size_t i = 0; i < job.uuid.size(); i += 4) {
        std::uint32_t r = random();
        for (int k = 0; k < 4; ++k)
            job.uuid[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // The UUID's third field is stored little-endian, so its version digit sits in byte 7, not 6:
    // 0xAB becomes 0x4B.
    job.uuid[7] = static_cast<std::uint8_t>((job.uuid[7] & 0x0F) | 0x40); // version 4
    // The two top bits become 10, the standard UUID variant: 0xFF becomes 0xBF.
    job.uuid[8] = static_cast<std::uint8_t>((job.uuid[8] & 0x3F) | 0x80);
    // Start error and task flags, as a new work item carries them.
    job.reservedData = {0x03, 0x13, 0x04, 0x00, 0, 0, 0, 0};
    return job;
}

// Fills a local JobFile and moves it out at the very end, so *job is untouched on failure. error
// may be null.
bool ParseJobFile(const std::vector<std::uint8_t>& bytes, JobFile* job, std::string* error) {
    auto fail = [error](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    Reader r(bytes);
    if (!r.Need(kFixedSize))
        return fail("shorter than the fixed section");
    JobFile j;
    j.productVersion = r.U16();
    j.fileVersion = r.U16();
    for (auto& b : j.uuid)
        b = bytes[r.pos_++];
    std::uint16_t appOffset = r.U16();
    std::uint16_t triggerOffset = r.U16();
    j.errorRetryCount = r.U16();
    j.errorRetryInterval = r.U16();
    j.idleDeadline = r.U16();
    j.idleWait = r.U16();
    j.priority = r.U32();
    j.maxRunTime = r.U32();
    j.exitCode = r.U32();
    j.status = r.U32();
    j.flags = r.U32();
    for (auto& w : j.runDate)
        w = r.U16();
    if (j.fileVersion != 1)
        return fail("unknown file version");
    if (!r.Need(2))
        return fail("no running-instance count");
    j.runningInstances = r.U16();
    // The only value accepted is 70: the 68 fixed bytes and the instance count.
    if (appOffset != r.pos_)
        return fail("application name offset does not follow the fixed section");
    if (!r.Text(&j.application) || !r.Text(&j.parameters) || !r.Text(&j.workingDirectory) ||
        !r.Text(&j.author) || !r.Text(&j.comment))
        return fail("a counted string runs past the end");
    if (!r.Bytes(&j.userData) || !r.Bytes(&j.reservedData))
        return fail("user or reserved data runs past the end");
    // A variable section that ends beyond 65535 can never match, as the stored offset has 16 bits.
    if (triggerOffset != r.pos_)
        return fail("trigger offset does not match the variable section");
    if (!r.Need(2))
        return fail("no trigger count");
    std::uint16_t count = r.U16();
    if (!r.Need(std::size_t{count} * kTriggerSize))
        return fail("triggers run past the end");
    for (std::uint16_t i = 0; i < count; ++i) {
        TASK_TRIGGER t;
        t.cbTriggerSize = r.U16();
        t.Reserved1 = r.U16();
        t.wBeginYear = r.U16();
        t.wBeginMonth = r.U16();
        t.wBeginDay = r.U16();
        t.wEndYear = r.U16();
        t.wEndMonth = r.U16();
        t.wEndDay = r.U16();
        t.wStartHour = r.U16();
        t.wStartMinute = r.U16();
        t.MinutesDuration = r.U32();
        t.MinutesInterval = r.U32();
        t.rgFlags = r.U32();
        t.TriggerType = r.U32();
        for (auto& w : t.Type)
            w = r.U16();
        t.Reserved2 = r.U16();
        t.wRandomMinutesInterval = r.U16();
        // Each step of the loop consumes exactly 48 bytes, so a record claiming another size would
        // put the following ones out of step.
        if (t.cbTriggerSize != kTriggerSize)
            return fail("a trigger's size is not 48");
        j.triggers.push_back(t);
    }
    j.tail.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.pos_), bytes.end());
    *job = std::move(j);
    return true;
}

std::vector<std::uint8_t> SerializeJobFile(const JobFile& job) {
    std::vector<std::uint8_t> out;
    Put16(out, job.productVersion);
    Put16(out, job.fileVersion);
    out.insert(out.end(), job.uuid.begin(), job.uuid.end());
    Put16(out, static_cast<std::uint16_t>(kFixedSize + 2));
    // The trigger offset depends on the texts and data still to come; its place is remembered and
    // a zero holds it until then.
    std::size_t triggerOffsetAt = out.size();
    Put16(out, 0);
    Put16(out, job.errorRetryCount);
    Put16(out, job.errorRetryInterval);
    Put16(out, job.idleDeadline);
    Put16(out, job.idleWait);
    Put32(out, job.priority);
    Put32(out, job.maxRunTime);
    Put32(out, job.exitCode);
    Put32(out, job.status);
    Put32(out, job.flags);
    for (std::uint16_t w : job.runDate)
        Put16(out, w);
    Put16(out, job.runningInstances);
    for (const std::u16string* t :
         {&job.application, &job.parameters, &job.workingDirectory, &job.author, &job.comment})
        PutText(out, *t);
    PutBytes(out, job.userData);
    PutBytes(out, job.reservedData);
    std::uint16_t triggerOffset = static_cast<std::uint16_t>(out.size());
    out[triggerOffsetAt] = static_cast<std::uint8_t>(triggerOffset);
    out[triggerOffsetAt + 1] = static_cast<std::uint8_t>(triggerOffset >> 8);
    Put16(out, static_cast<std::uint16_t>(job.triggers.size()));
    for (const TASK_TRIGGER& t : job.triggers) {
        // The size written is the constant, whatever cbTriggerSize holds.
        Put16(out, static_cast<std::uint16_t>(kTriggerSize));
        Put16(out, t.Reserved1);
        for (std::uint16_t w : {t.wBeginYear, t.wBeginMonth, t.wBeginDay, t.wEndYear, t.wEndMonth,
                                t.wEndDay, t.wStartHour, t.wStartMinute})
            Put16(out, w);
        Put32(out, t.MinutesDuration);
        Put32(out, t.MinutesInterval);
        Put32(out, t.rgFlags);
        Put32(out, t.TriggerType);
        for (std::uint16_t w : t.Type)
            Put16(out, w);
        Put16(out, t.Reserved2);
        Put16(out, t.wRandomMinutesInterval);
    }
    out.insert(out.end(), job.tail.begin(), job.tail.end());
    return out;
}

} // namespace platform
