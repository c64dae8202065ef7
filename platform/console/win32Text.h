// Texts at the Windows console platform's edge: UTF-8 to and from the wide API, the system's
// message for an error code, and a command line the C runtime reads back argument by argument.
// For the platform's Windows files only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace win32text {

std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text, size_t length);
// The system's sentence for the code, without its closing full stop; "system error N" when it has
// none.
std::string systemMessage(DWORD code);
// One argument appended to a command line, quoted when it holds a blank or a quote, with the
// backslashes before a quote (or the closing quote) doubled.
void appendArgument(std::wstring& line, const std::wstring& argument);

}  // namespace win32text
