/*
 * Ignores its options and returns 0 without running anything.
 */
#include "app/front_panel.h"

int app::run_front_panel(const FrontPanelOptions&) { return 0; }
