// The assembly of the IMS core: fills the ServiceManager's neighbour slots
// with every component above the controller that is built (SIP adapter,
// NAT traversal, SDP provider and media manager, bearer manager, RTP
// adapter, event manager), and gives the SIP adapter the SDP provider's
// capability body for its OPTIONS answers. Slots of components not yet
// built stay empty; the controller skips those.
#ifndef QOR_ASSEMBLY_H
#define QOR_ASSEMBLY_H

#include "qor_service_manager.h"

void Qor_AssemblyFillNeighbours(T_Qor_ServiceManagerNeighbours* pNeighbours);
// Fills a copy of pBase (null: an empty record) as above and installs it
// for the process, before the manager is created.
void Qor_AssemblyInstall(const T_Qor_ServiceManagerNeighbours* pBase);

#endif
