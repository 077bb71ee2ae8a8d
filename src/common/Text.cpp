// SPDX-License-Identifier: GPL-3.0-or-later
// GB18030 <-> UTF-8 through iconv, and UTF-16 <-> UTF-8 for compound-file element names.
#include "common/Text.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace varnel {
namespace {

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv cannot convert ") + from);
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts as much as it can; on an invalid or incomplete sequence writes `replacement`
    // and skips one input byte.
    std::string convert(std::string_view in, std::string_view replacement) {
        std::string out;
        out.reserve(in.size() * 2);
        // POSIX iconv takes a non-const char** for its input, but it only reads through it and
        // moves the pointer forward.
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char buffer[1024];
        // Resets the descriptor's shift state, since the object is reused across calls and a
        // previous call may have left state behind.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (srcLeft > 0) {
            char* dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            // Output written before an error is kept, so the text before a bad sequence survives.
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (r == static_cast<std::size_t>(-1)) {
                // E2BIG only means the buffer is full: after appending it, the same input is
                // retried with an empty buffer.
                if (errno == E2BIG) continue;
                // EILSEQ or EINVAL (a sequence cut off by the end): one replacement, one byte on.
                out.append(replacement);
                ++src;
                --srcLeft;
                // The state is reset after skipping, so decoding resumes cleanly at the next byte.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        // A call with no input flushes any closing shift sequence the target encoding needs.
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return out;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::string gbToUtf8(std::string_view gb) {
    // thread_local gives each thread its own descriptor, because an iconv_t carries conversion
    // state. It is opened on the first call and throws runtime_error if iconv lacks the pair.
    thread_local Iconv conv("UTF-8", "GB18030");
    // The replacement is U+FFFD encoded in UTF-8.
    return conv.convert(gb, "\xEF\xBF\xBD");
}

std::string utf8ToGb(std::string_view utf8) {
    thread_local Iconv conv("GB18030", "UTF-8");
    return conv.convert(utf8, "?");
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high surrogate directly followed by a low one is combined. A lone surrogate falls
        // through to the three-byte branch and comes out as WTF-8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool utf8ToUtf16(std::string_view text, std::u16string* out) {
    // The result is built in a local, so *out is left unchanged whenever false is returned.
    std::u16string result;
    result.reserve(text.size());
    std::size_t i = 0;
    // This checks that k is in range and that the byte has the 10xxxxxx continuation form.
    auto cont = [&](std::size_t k) { return k < text.size() && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80; };
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c;
        std::size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
            // This rejects overlong forms: C0 80 decodes to 0 and fails here.
            if (c < 0x80) return false;
        } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            len = 3;
            // Only overlongs are rejected here; ED A0 80 (0xD800) is accepted, so WTF-8 from
            // utf16ToUtf8 converts back.
            if (c < 0x800) return false;
        } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            len = 4;
            // The check above 0x10FFFF rejects, for example, F4 90 80 80, which decodes to
            // 0x110000.
            if (c < 0x10000 || c > 0x10FFFF) return false;
        } else {
            // A stray continuation byte, an invalid lead byte or a sequence cut short by the end
            // all land here.
            return false;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            // 0x1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving D83D, and the low ten
            // bits 0x200 give DE00.
            result += static_cast<char16_t>(0xD800 + (c >> 10));
            result += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            result += static_cast<char16_t>(c);
        }
        i += len;
    }
    *out = std::move(result);
    return true;
}

namespace {

// The WTF-8 form of a lone surrogate at name[i]: 0xED, then 0xA0..0xBF, then a continuation byte.
bool loneSurrogateAt(std::string_view name, std::size_t i) {
    // A second byte of 0xA0..0xBF after 0xED covers exactly the code points D800..DFFF. The bound
    // check makes sure all three bytes exist.
    return i + 2 < name.size() && static_cast<unsigned char>(name[i]) == 0xED &&
           (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0xA0 &&
           (static_cast<unsigned char>(name[i + 2]) & 0xC0) == 0x80;
}

}  // namespace

std::string withoutLoneSurrogates(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (loneSurrogateAt(name, i)) {
            out += "\xEF\xBF\xBD";
            // This skips the surrogate's other two bytes together with the loop's own increment.
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::string escapeElementName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // Each byte is written as "\x" and two lowercase hex digits, so "/" (0x2F) becomes "\x2f".
    auto hex = [&out](unsigned char c) {
        static const char kDigits[] = "0123456789abcdef";
        out += "\\x";
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // U+0080..U+009F is 0xC2 0x80..0x9F in UTF-8; a terminal may take 0x9B as CSI.
        if (c == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
            hex(c);
            // The pre-increment consumes the second byte, so the loop does not treat it as a lead
            // byte.
            hex(static_cast<unsigned char>(name[++i]));
        } else if (loneSurrogateAt(name, i)) {
            // Decision: a unit that is not valid UTF-16 is written as its WTF-8 bytes escaped, as
            // control characters are: the text stays UTF-8, and `cat` finds the element by it.
            hex(c);
            hex(static_cast<unsigned char>(name[++i]));
            hex(static_cast<unsigned char>(name[++i]));
        } else if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            hex(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace varnel
