// SPDX-License-Identifier: GPL-3.0-or-later
// The gettext catalogue and finding its files.
#include "cli/Messages.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

namespace varnel::cli {

namespace {

const char* gettextText(const char* msgid) { return ::dgettext(kTextDomain, msgid); }

const char* gettextPlural(const char* singular, const char* plural, unsigned long n) {
    return ::dngettext(kTextDomain, singular, plural, n);
}

std::string programDirectory() {
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const Catalogue kGettextCatalogue{gettextText, gettextPlural};

void setUpLocale() {
    std::setlocale(LC_ALL, "");
    // Messages follow the reader's language; records do not: numbers, times and the order of
    // names stay the C locale's, and the English of each message is kept for them.
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    std::setlocale(LC_COLLATE, "C");
    rememberEnglish();
    const std::string beside = programDirectory() + "/../share/locale";
    ::bindtextdomain(kTextDomain, isDirectory(beside) ? beside.c_str() : VARNEL_LOCALE_DIR);
}

}  // namespace varnel::cli
