// Text from files (kit names, keys, paths, instance files) as the terminal may safely be given it.
#pragma once

#include <cstdio>
#include <string>

namespace vk
{

// Control characters (C0, DEL and the C1 range) and bytes that are not UTF-8 are written as escapes
// (\n, \t, \xHH, \u0085), so that a file cannot move the cursor, colour the screen or forge a line.
// Printable text, ASCII or not, passes unchanged.
inline std::string printable (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    const auto hex = [&out] (const char* format, unsigned value)
    {
        char buffer[8];
        std::snprintf (buffer, sizeof (buffer), format, value);
        out += buffer;
    };
    for (size_t i = 0; i < text.size();)
    {
        const auto c = (unsigned char) text[i];
        if (c < 0x80)
        {
            if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7F)
                hex ("\\x%02x", c);
            else
                out += (char) c;
            ++i;
            continue;
        }

        // The length and first value of a UTF-8 sequence; overlong forms, surrogates and values past
        // U+10FFFF are not UTF-8.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        unsigned value = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
        bool valid = length > 0 && c <= 0xF4 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k)
        {
            const auto next = (unsigned char) text[i + k];
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3Fu);
        }
        valid = valid && !(length == 3 && value < 0x800) && !(length == 4 && (value < 0x10000 || value > 0x10FFFF))
                && !(value >= 0xD800 && value <= 0xDFFF);
        if (!valid)
        {
            hex ("\\x%02x", c);
            ++i;
        }
        else if (value >= 0x80 && value <= 0x9F)
        {
            hex ("\\u%04x", value);
            i += length;
        }
        else
        {
            out.append (text, i, length);
            i += length;
        }
    }
    return out;
}

} // namespace vk
