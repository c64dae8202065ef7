// Lists the objects the library sees, through the installed header and library only. With the
// simulator module installed beside the library, that is the simulator's default topology.
#include <quor.h>

#include <cstdio>
#include <cstring>

int main() {
  Quor quor;
  unsigned long objects = quor.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  unsigned char system[QuorRecord::System::Size];
  std::memset(system, 0, sizeof system);
  system[0] = QuorRecord::System::Size;
  Quor::_Error result = quor.getTable(Quor::SystemTable, system, nullptr);
  std::printf("objects %lu, system record %u\n", objects, static_cast<unsigned>(result));
  return objects > 0 && result == Quor::Success ? 0 : 1;
}
