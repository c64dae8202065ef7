// Prints the access list of a file or folder in the SDDL form ("D:P(A;OICI;FA;;;SY)..."), so that
// the tests under Wine read back what the console set.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: accessList PATH\n");
    return 2;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD got = GetNamedSecurityInfoA(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) {
    std::fprintf(stderr, "GetNamedSecurityInfo: error %lu\n", got);
    return 1;
  }
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    std::fprintf(stderr, "ConvertSecurityDescriptorToStringSecurityDescriptor: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("%s\n", text);
  LocalFree(text);
  LocalFree(descriptor);
  return 0;
}
