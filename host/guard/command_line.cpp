/*
 * Decides from the raw command-line tail what kind of start was asked for, and provides the text
 * helpers for that. Both overloads of classifyCommandLineTail() go through one template, so narrow
 * and wide tails follow the same rules. On systems without a raw tail, joinArgumentTail() builds
 * one first.
 */
#include "guard/command_line.h"

namespace {

// Plain char may be signed: the byte 0xE9 would be -23 and widen to 0xFFFFFFE9. Going through
// unsigned char keeps it 0xE9.
template <typename Char> char32_t codeUnit(Char c)
{
    if constexpr (sizeof(Char) == 1)
        return static_cast<unsigned char>(c);
    else
        return static_cast<char32_t>(c);
}

template <typename Char> bool startsWithAscii(std::basic_string_view<Char> text, std::string_view ascii)
{
    if (text.size() < ascii.size())
        return false;
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (codeUnit(text[i]) != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

template <typename Char> CommandLineKind classify(std::basic_string_view<Char> tail)
{
    // The size test makes this an exact match, so even one trailing blank turns the probe into a
    // normal start.
    if (tail.size() == kLockProbeSwitch.size() && startsWithAscii(tail, kLockProbeSwitch))
        return CommandLineKind::lockProbe;
    if (startsWithAscii(tail, kHealthProbePrefix))
        return CommandLineKind::healthProbe;
    if (startsWithAscii(tail, kGuardedSessionPrefix))
        return CommandLineKind::guardedHealthSession;
    return CommandLineKind::normalStart;
}

} // namespace

CommandLineKind classifyCommandLineTail(std::string_view tail)
{
    return classify(tail);
}

CommandLineKind classifyCommandLineTail(std::wstring_view tail)
{
    return classify(tail);
}

bool isProbe(CommandLineKind kind)
{
    return kind == CommandLineKind::lockProbe || kind == CommandLineKind::healthProbe;
}

// An argument count of 0 or 1 gives an empty tail. Blanks inside an argument look the same as
// those between arguments.
std::string joinArgumentTail(int argc, const char* const* argv)
{
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    return tail;
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Written as a subtraction because i is below the size here, so nothing can wrap. A lone
        // 0xE2 at the end leaves 1 byte where 3 are needed and fails.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
