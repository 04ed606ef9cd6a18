#include "control/set_control.h"
#include "platform/os.h"

int main() {
  int status = 0;
  {
    const auto os = setctl::make_system_os();
    status = setctl::run_set_control(*os);
  }
  setctl::exit_process(status);
}
