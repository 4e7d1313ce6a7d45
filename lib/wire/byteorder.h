// The byte-order readers and writers of the wire layouts. They live below the platform layer
// and the base library, in osd/byteorder.h, so that the device layer reads its SCSI data with
// the same helpers.
#pragma once
#include "osd/byteorder.h"
