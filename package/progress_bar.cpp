/*
 * Defines the virtual destructor that classes derived from ProgressBar run.
 */
#include "package/progress_bar.h"

ProgressBar::~ProgressBar() = default;
