// The control commands on any lines, one command a line, against the default model, and the
// driver's requests after them: a command that fails says why in one line, and no command leaves
// a model that a request trips over. "state" keeps the state in one file of the run's own folder
// whatever it names ("state none" as it is), and the line "edit TEXT" puts TEXT (with "\n" for
// a line break) in that file as another process or a person would, so that a broken file meets
// the commands. The latency settings (which only make requests wait) are left out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzChecks.h"
#include "requestWalk.h"
#include "sim/model.h"

namespace {

// A folder of the input's own, gone after it (libFuzzer may end the process without exit handlers).
class StateFolder {
 public:
  StateFolder() {
    if (mkdtemp(m_folder) == nullptr) fuzz::fail("no folder for the state file", m_folder);
    m_file = std::string(m_folder) + "/state.json";
  }
  ~StateFolder() {
    for (const char* suffix : {"", ".lock", ".tmp"}) std::remove((m_file + suffix).c_str());
    rmdir(m_folder);
  }
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  const std::string& file() const { return m_file; }

 private:
  char m_folder[32] = "/tmp/quor_control_fuzz_XXXXXX";
  std::string m_file;
};

void edit(const std::string& file, const std::string& text) {
  std::string contents;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      contents += '\n';
      ++i;
    } else {
      contents += text[i];
    }
  }
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
}

// The line as the model receives it, or "" for a line left out.
std::string command(const std::string& line, const std::string& file) {
  if (line.find("atencyUs") != std::string::npos) return "";
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line.compare(first, 5, "state") != 0) return line;
  std::string rest = line.substr(first + 5);
  size_t word = rest.find_first_not_of(" \t");
  if (word != std::string::npos && rest.compare(word, std::string::npos, "none") == 0) return line;
  return "state " + file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  StateFolder folder;
  sim::SimModel model;
  fuzz::Send send = [&model](uint32_t code, std::vector<uint8_t>& b, uint32_t inSize, const std::string& path) {
    uint32_t returned = 0;
    model.handle(code, b.data(), inSize, b.data(), static_cast<uint32_t>(b.size()), &returned, path.c_str());
  };
  size_t start = 0, commands = 0;
  while (start <= input.size() && commands < 64) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 5, "edit ") == 0) {
      edit(folder.file(), line.substr(5));
      continue;
    }
    std::string sent = command(line, folder.file());
    if (sent.empty()) continue;
    ++commands;
    if (model.control(sent) != 0) fuzz::checkRefusal(model.lastError());
  }
  fuzz::walkRequests(send, 9, model.physicalDriveCount(), 3);
  // Whatever the file was made to hold, a reset starts again from the scenario; a "set stateStop"
  // still pending stops the first one's write on purpose.
  if (model.control("reset") != 0 && model.control("reset") != 0) fuzz::fail("reset failed", model.lastError());
  if (!model.usable()) fuzz::fail("reset left a model that refuses", model.lastError());
  return 0;
}
