// Private to the core runtime: the container singleton read without the
// warning that Qor_ComponentContainerGetInstance writes when there is none,
// for callers (the timer hooks) to whom a missing container is normal.
#ifndef QOR_COMPONENT_CONTAINER_PRIVATE_H
#define QOR_COMPONENT_CONTAINER_PRIVATE_H

#include "qor_component_container.h"

T_Qor_ComponentContainer Qor_ComponentContainerCurrent();  // null before Create

#endif
