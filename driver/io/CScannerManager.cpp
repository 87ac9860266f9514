/*
 * Gives the shared control identifier its single definition, starting at zero.
 */
#include "io/CScannerManager.h"

std::atomic<WORD> CScannerManager::CtrlID{0};
