/*
 * Turns an image's compression mode number into a new encoder or decoder, with null for an
 * unlisted mode; the two switches must cover the same modes.
 */
#include "imagestore/FrameCodec.h"

namespace imagestore {

FrameEncoder* MakeEncoderForMode(std::uint32_t mode, std::uint32_t capacity) {
    switch (mode) {
    case kModeStored:
        return MakeStoredEncoder();
    case kModeLzs:
        return MakeLzsEncoder(capacity);
    case kModeLz:
        return MakeLzEncoder();
    case kModeDeflate1:
        return MakeDeflateEncoder(capacity, 1);
    case kModeDeflate5:
        return MakeDeflateEncoder(capacity, 5);
    default:
        return nullptr;
    }
}

FrameDecoder* MakeDecoderForMode(std::uint32_t mode, std::uint32_t capacity) {
    switch (mode) {
    case kModeStored:
        return MakeStoredDecoder();
    case kModeLzs:
        return MakeLzsDecoder(capacity);
    case kModeLz:
        return MakeLzDecoder(capacity);
    // The level, 1 or 5, affects just the encoder's effort, so one inflater reads both streams.
    case kModeDeflate1:
    case kModeDeflate5:
        return MakeInflateDecoder(capacity);
    default:
        return nullptr;
    }
}

} // namespace imagestore
