// A program channel's receiver for the Windows build's alert tests: saves what it was given (its
// arguments, the alert on standard input, the alert's environment) to FOLDER/received.txt, then
// waits SECONDS and ends with STATUS.
//
// usage: alertReceiver FOLDER STATUS SECONDS [ARGUMENT...]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 4) return 100;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::ofstream out(std::string(argv[1]) + "\\received.txt", std::ios::binary | std::ios::app);
  for (int i = 4; i < argc; ++i) out << "arg:" << argv[i] << "\n";
  for (const char* name : {"QUOR_EVENT", "QUOR_OBJECT", "QUOR_SEVERITY", "QUOR_TITLE"}) {
    const char* value = std::getenv(name);
    out << "env:" << name << "=" << (value != nullptr ? value : "") << "\n";
  }
  out << "input:" << input;
  out.close();
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
  return std::atoi(argv[2]);
}
