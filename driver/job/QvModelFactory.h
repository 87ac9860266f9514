// The model classes' factories, which the job layer registers with the device
// manager below it.
#pragma once
#include "device/QvModelFactory.h"

// Registers the factory of the shipped model and the model deleter with the
// device layer (the driver's start does, before its first device list).
void RegisterModelFactories();

// A device table factory for any model class: null when the object cannot
// be allocated, so that the device list goes on without it.
template <typename Model> CScanner *CreateModelScanner();
