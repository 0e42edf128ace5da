#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvanel
{

// Decodes standard base64 (RFC 4648 alphabet, "=" padding, length a multiple of
// four) into `out`, replacing its contents; the buffer's capacity is kept so a
// stream of chunks reuses one allocation. Any other character, a line break
// included, misplaced padding, a stray length or bits left over in the padded
// last group gives false. The empty text gives no bytes.
bool decodeBase64Strict (const char* text, size_t length, std::vector<uint8_t>& out);

} // namespace korvanel
