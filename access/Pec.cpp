#include "access/Pec.h"

#include "access/Monitor.h"

bool PecInForce(const Monitor& monitor) { return monitor.Pec; }
