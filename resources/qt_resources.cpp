/*
 * Registers the kv_pictures resources, outside any namespace as Q_INIT_RESOURCE requires.
 */
#include "resources/qt_resources.h"

#include <QtGlobal>

void KvInitQtResources() { Q_INIT_RESOURCE(kv_pictures); }
