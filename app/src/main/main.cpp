#include "framework/display_probe.h"
#include "main/start_up.h"

int main(int argc, char** argv) {
  quorin::framework::prepare_display_threads();
  quorin::app::run_app(argc, argv);
}
