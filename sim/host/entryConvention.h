// How the module's entry points are called and exported on the host: the default convention,
// visible beside the core's hidden symbols.
#pragma once

#define SIM_CALL
#define SIM_EXPORT __attribute__((visibility("default")))
