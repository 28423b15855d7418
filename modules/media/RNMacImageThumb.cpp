/*
 * Registers RNMacImageThumb with the host as a module the script can call.
 */
#include "modules/media/RNMacImageThumb.h"

HOST_EXPORT_MODULE(RNMacImageThumb)
