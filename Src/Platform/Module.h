// What modules need of the system: opening a shared object, resolving its
// exported names, finding loaded objects and the running executable.
#pragma once

#include <string>
#include <vector>

#include "Platform/NativePath.h"
#include "Platform/SystemError.h"

namespace Tesk { namespace Platform {

// The dynamic loader's handle of an open shared object.
using ModuleHandle = void*;

// Opens the shared object at inFile with every symbol bound now and kept
// local. On failure the loader's words are kept for LastModuleError.
Answer<ModuleHandle> OpenModule(const NativePath& inFile);
// Counts one more use of an open object (the handle stays valid as long as
// one use is left); false for a handle the loader does not know.
bool RetainModule(ModuleHandle inHandle);
// Gives one use back; the object is unloaded when no use is left.
void ReleaseModule(ModuleHandle inHandle);
// The address of the exported name, null when there is none.
void* FindModuleSymbol(ModuleHandle inHandle, const char* inName);
// The absolute path of the object's file (empty for the main program when the
// loader does not name it).
NativePath ModuleFile(ModuleHandle inHandle);
// The already loaded object that holds inAddress, opened once more (so the
// handle is counted); kNotFound when none holds it.
Answer<ModuleHandle> ModuleContaining(const void* inAddress);
// The file of every loaded shared object, in load order.
std::vector<NativePath> LoadedModuleFiles();
// The loaded object at inFile, opened once more; kNotFound when it is not loaded.
Answer<ModuleHandle> FindLoadedModule(const NativePath& inFile);
// The loader's words for the calling thread's last failure above.
std::string LastModuleError();
// The running executable's file.
Answer<NativePath> ExecutableFile();

}} // namespace Tesk::Platform
