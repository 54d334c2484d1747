// The only entry of the program. It has no command line.
#include "app/ProcessEntry.h"
#include "app/QuorvelApp.h"

int main() {
  return quorvel::RunProcess([](const std::filesystem::path& exe_dir) {
    quorvel::QuorvelApp app(exe_dir);
    app.Run();
  });
}
