/*
 * Turns base64 text into bytes through a 256-entry table built at compile time. Groups of four
 * characters without padding go through one loop, and a padded last group is handled after it with
 * an extra check. After a false result the output may hold a partly filled buffer, so callers must
 * not use it.
 */
#include "StrictBase64.h"

#include <array>

namespace korvanel
{

namespace
{
constexpr uint8_t invalid = 0xff;

constexpr std::array<uint8_t, 256> makeTable()
{
    std::array<uint8_t, 256> table {};

    for (auto& entry : table)
        entry = invalid;

    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    for (uint8_t i = 0; i < 64; ++i)
        table[(uint8_t) alphabet[i]] = i;

    return table;
}

constexpr auto decodeTable = makeTable();
} // namespace

bool decodeBase64Strict (const char* text, size_t length, std::vector<uint8_t>& out)
{
    out.clear();

    if (length % 4 != 0)
        return false;

    // The padding test below reads the last two characters, so empty text has to leave here.
    if (length == 0)
        return true;

    size_t padding = 0;

    if (text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;

    // Four characters with one "=" give 4 / 4 * 3 - 1 = 2 bytes.
    out.resize (length / 4 * 3 - padding);
    auto* destination = out.data();
    const auto* source = reinterpret_cast<const uint8_t*> (text);
    // The padded group is left out, so a "=" met in the loop is refused as invalid.
    const size_t fullGroups = (length / 4) - (padding > 0 ? 1 : 0);

    for (size_t group = 0; group < fullGroups; ++group, source += 4)
    {
        const uint8_t a = decodeTable[source[0]], b = decodeTable[source[1]],
                      c = decodeTable[source[2]], d = decodeTable[source[3]];

        // Every valid value fits in six bits; the invalid marker does not.
        if (((a | b | c | d) & 0xc0) != 0)
            return false;

        *destination++ = (uint8_t) ((a << 2) | (b >> 4));
        *destination++ = (uint8_t) ((b << 4) | (c >> 2));
        *destination++ = (uint8_t) ((c << 6) | d);
    }

    if (padding > 0)
    {
        const uint8_t a = decodeTable[source[0]], b = decodeTable[source[1]];
        // "TQ==" gives a = 19 and b = 16, hence the byte 77; "TR==" has b = 17, whose low bit is
        // left over, and is refused.
        const uint8_t c = padding == 1 ? decodeTable[source[2]] : 0;

        if (((a | b | c) & 0xc0) != 0)
            return false;

        // The padded group must not carry bits that no byte takes.
        if ((padding == 2 ? (b & 0x0f) : (c & 0x03)) != 0)
            return false;

        *destination++ = (uint8_t) ((a << 2) | (b >> 4));

        if (padding == 1)
            *destination++ = (uint8_t) ((b << 4) | (c >> 2));
    }

    return true;
}

} // namespace korvanel
