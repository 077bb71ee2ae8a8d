// SPDX-License-Identifier: GPL-3.0-or-later
// Text conversions: GB2312/GB18030 bytes of the client for display, and UTF-16 element names.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

// Decodes the client's GB2312 text (read as GB18030, its superset) into UTF-8. A byte sequence
// that is not valid becomes U+FFFD and decoding goes on after it; nothing is cut.
std::string gbToUtf8(std::string_view gb);

// Encodes UTF-8 into GB18030 bytes; characters without a GB18030 form (none in practice) and
// invalid UTF-8 become "?".
std::string utf8ToGb(std::string_view utf8);

// UTF-16 to UTF-8. A lone surrogate is written in the 3-byte form of its code unit (WTF-8) so
// that utf8ToUtf16 gives back exactly the same code units: no name is lost on the way.
std::string utf16ToUtf8(std::u16string_view text);

// The inverse of utf16ToUtf8. False when the bytes are not UTF-8 (or WTF-8).
bool utf8ToUtf16(std::string_view text, std::u16string* out);

// An element name as every message and `varnel-cli ls` show it: each byte below 0x20, 0x7F, "/"
// and "\\", the two bytes of each C1 control character (U+0080 to U+009F) and the three bytes of
// each lone surrogate (a code unit that is not valid UTF-16, "\xed\xa0\x80" for 0xD800), written
// as \xNN. A name from a file cannot move the cursor, clear the screen or retitle the terminal
// that shows it, a name holding "/" cannot pass for a path, and the text is valid UTF-8 that
// still tells every name apart ("\" itself is escaped).
std::string escapeElementName(std::string_view name);

// The name as valid UTF-8 for fields that carry it unescaped: each lone surrogate becomes U+FFFD.
std::string withoutLoneSurrogates(std::string_view name);

}  // namespace varnel
