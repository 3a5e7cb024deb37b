// Modules on Linux: dlopen and dlsym, dladdr for the object that holds an
// address, dl_iterate_phdr for the loaded objects, /proc/self/exe.
#include "Platform/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace Tesk { namespace Platform {

namespace {

// A plain array, so the thread-local needs no destructor (one would keep the
// library from being unloaded while the thread lives).
thread_local char tLastModuleError[1024];

void KeepError(const char* inText) {
    std::snprintf(tLastModuleError, sizeof tLastModuleError, "%s", inText != nullptr ? inText : "");
}

void KeepLoaderError(const char* inFallback) {
    const char* text = ::dlerror();
    KeepError(text != nullptr ? text : inFallback);
}

// An object's file as the loader names it, made absolute against the current
// directory when it was opened by a relative name.
NativePath AbsoluteFile(const char* inName) {
    if (inName == nullptr || inName[0] == '\0') return NativePath();
    return NativePath::FromPath(PathFromNativeBytes(inName, std::char_traits<char>::length(inName)));
}

} // namespace

Answer<ModuleHandle> OpenModule(const NativePath& inFile) {
    if (!inFile.IsUsable()) {
        KeepError("the path cannot name a file");
        return Answer<ModuleHandle>{nullptr, SystemError::Of(ErrorKind::kNotFound)};
    }
    ::dlerror();
    void* handle = ::dlopen(inFile.CString(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const int code = ::access(inFile.CString(), R_OK) == 0 ? ENOEXEC : errno;
        KeepLoaderError("the module could not be loaded");
        return Answer<ModuleHandle>{nullptr, SystemError::FromCode(code != 0 ? code : ENOEXEC)};
    }
    KeepError("");
    return Success<ModuleHandle>(handle);
}

bool RetainModule(ModuleHandle inHandle) {
    if (inHandle == nullptr) return false;
    struct link_map* map = nullptr;
    if (::dlinfo(inHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
    // The main program's link map has an empty name; dlopen(nullptr) counts it,
    // so that every retain pairs with one ReleaseModule.
    if (map->l_name == nullptr || map->l_name[0] == '\0') return ::dlopen(nullptr, RTLD_NOW) != nullptr;
    return ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

void ReleaseModule(ModuleHandle inHandle) {
    if (inHandle != nullptr) ::dlclose(inHandle);
}

void* FindModuleSymbol(ModuleHandle inHandle, const char* inName) {
    if (inHandle == nullptr || inName == nullptr) return nullptr;
    ::dlerror();
    return ::dlsym(inHandle, inName);
}

NativePath ModuleFile(ModuleHandle inHandle) {
    if (inHandle == nullptr) return NativePath();
    struct link_map* map = nullptr;
    if (::dlinfo(inHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return NativePath();
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        Answer<NativePath> executable = ExecutableFile();
        return executable.Failed() ? NativePath() : executable.mValue;
    }
    return AbsoluteFile(map->l_name);
}

Answer<ModuleHandle> ModuleContaining(const void* inAddress) {
    Dl_info info = {};
    if (inAddress == nullptr || ::dladdr(inAddress, &info) == 0 || info.dli_fname == nullptr) {
        KeepError("no loaded module holds this address");
        return Answer<ModuleHandle>{nullptr, SystemError::Of(ErrorKind::kNotFound)};
    }
    ::dlerror();
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        // The main program: dladdr names its file, dlopen(nullptr) opens it.
        handle = ::dlopen(nullptr, RTLD_NOW);
    }
    if (handle == nullptr) {
        KeepLoaderError("the module holding this address cannot be opened");
        return Answer<ModuleHandle>{nullptr, SystemError::Of(ErrorKind::kNotFound)};
    }
    KeepError("");
    return Success<ModuleHandle>(handle);
}

std::vector<NativePath> LoadedModuleFiles() {
    std::vector<NativePath> files;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* inInfo, std::size_t, void* ioFiles) -> int {
            if (inInfo->dlpi_name != nullptr && inInfo->dlpi_name[0] != '\0')
                static_cast<std::vector<NativePath>*>(ioFiles)->push_back(AbsoluteFile(inInfo->dlpi_name));
            return 0;
        },
        &files);
    return files;
}

Answer<ModuleHandle> FindLoadedModule(const NativePath& inFile) {
    if (!inFile.IsUsable()) return Answer<ModuleHandle>{nullptr, SystemError::Of(ErrorKind::kNotFound)};
    void* handle = ::dlopen(inFile.CString(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return Answer<ModuleHandle>{nullptr, SystemError::Of(ErrorKind::kNotFound)};
    return Success<ModuleHandle>(handle);
}

std::string LastModuleError() { return tLastModuleError; }

Answer<NativePath> ExecutableFile() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return Answer<NativePath>{NativePath(), SystemError::FromErrno()};
        if (static_cast<std::size_t>(length) < buffer.size())
            return Success(NativePath::FromNativeBytes(std::string(buffer.data(), static_cast<std::size_t>(length))));
        buffer.resize(buffer.size() * 2);
    }
}

}} // namespace Tesk::Platform
