// The thread-registration contract. Its functions keep the public names
// Tesk::ThreadManager::Platform (TeskThreadManager.h), which clients may call;
// a platform implements them in its own folder (Linux/LinuxThreadManager.cpp).
// None of them can fail, so none answers a SystemError.
#pragma once

#include "TeskThreadManager.h"
