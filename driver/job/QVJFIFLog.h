// The JFIF writer shared with the backend logs through a hook; the driver's
// start points it at the driver's debug log.
#pragma once

void RouteJfifLogToDriverLog();
