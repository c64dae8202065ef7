// quorctl serve: the web console. The thread that calls this owns the library and makes every
// library call; the HTTP threads answer from the last published snapshot and queue changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace con {
class Console;
}

namespace cmd {

struct ServeArgs {
  int port = 8080;
  std::string bind = "127.0.0.1";
  std::string tokenFile, webRoot;
  std::string monitorConfig;  // run the monitor inside with this configuration ("" for none)
  bool readOnly = false, simControl = false;
  double seconds = -1;  // negative: until interrupted
};
int serve(con::Console& c, const ServeArgs& args);

}  // namespace cmd
