#include "access/Pec.h"

#include "access/Devices.h"
#include "access/Monitor.h"

bool PecInForce(const Monitor& monitor) {
  if (monitor.Pec) return true;
  // A model whose description asks for PEC gets it once it is chosen: its
  // identification itself is read without (a device sends PEC only when asked).
  const Monitor::DeviceChoice* choice = ChosenDescription(monitor, monitor.DeviceAddress);
  return choice != nullptr && choice->description->pec;
}
