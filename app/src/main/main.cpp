/*
 * Closes inherited install locks and prepares the display threads before the application runs.
 */
#include "framework/display_probe.h"
#include "main/start_up.h"
#include "updates/updater/install_folder.h"

int main(int argc, char** argv) {
  quorin::updates::close_inherited_install_locks();
  quorin::framework::prepare_display_threads();
  quorin::app::run_app(argc, argv);
}
