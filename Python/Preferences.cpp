// tesk.Preferences: the preference domains through Tesk::RegistryKey, as
// `tesk defaults` reads and writes them, behind a Python mapping.
#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/eval.h>

#include "Binding.h"
#include "TeskRegistryKey.h"

namespace teskpy {

namespace {

using Tesk::RegistryKey;
using Tesk::RegistryRootKeys::Type;

// Batches opened by `with` blocks; while any is open, changes are not written
// one by one (the last one to close writes every domain).
int sOpenBatches = 0;
// Exists exactly while sOpenBatches is above zero. Its lifetime is what holds the writes back, so
// BeginBatch creates it, EndBatch destroys it, and nothing else should touch it.
std::unique_ptr<Tesk::ScDelayFlushingChangesToOS> sBatch;

std::string Utf8(const Tesk::String& inText) { return py::str(FromString(inText)).attr("encode")("utf-8", "backslashreplace").cast<std::string>(); }

// Holds a registry key together with the root it lives under and the domain it was opened with.
// The domain travels on to sub-keys, so that their error messages still name it. Reading goes
// through Read and writing through Write, which turn Python values into registry types and back.
class PyKey {
public:
    PyKey(const std::string& inDomain, bool inMachine)
        : mRoot(inMachine ? Tesk::RegistryRootKeys::kLocalMachine : Tesk::RegistryRootKeys::kCurrentUser), mDomain(inDomain) {
        // A domain is an application identifier (com.Maker.Name.Version) or, when it
        // holds a backslash, a registry key path; the same reading as `tesk defaults`.
        if (inDomain.find('\\') != std::string::npos) {
            // A key path is used as given below the chosen root, and the checks for an identifier
            // are skipped.
            mKey.Create(mRoot, ToString(py::str(inDomain)));
            return;
        }
        // The length must exceed four, so that "com." alone is refused; otherwise the remainder
        // would be empty and the key would lie directly at the software level.
        bool good = inDomain.size() > 4 && inDomain.compare(0, 4, "com.") == 0;
        const std::string rest = good ? inDomain.substr(4) : std::string();
        std::string lower = rest;
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values, which bytes above 127 can be.
        for (char& letter : lower) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        // The whole remainder is compared, so an identifier that is nothing more than one of these
        // maker names is refused in either case of letters, while one with a further part passes.
        if (lower == "norvane" || lower == "microsoft") good = false;
        if (!good)
            throw py::value_error("'" + inDomain + "' is neither an application identifier (com.Maker.Name.Version) nor a key path");
        mKey.Create(mRoot, ToString(py::str("SOFTWARE\\" + rest + "\\")));
    }

    // Opens a sub-key through Create, not Open. Code that merely wants to know whether a sub-key
    // exists must find that out first, as Read does.
    PyKey(PyKey& ioParent, const Tesk::String& inName) : mRoot(ioParent.mRoot), mDomain(ioParent.mDomain) {
        mKey.Create(ioParent.mKey, inName);
    }

    std::string GetDomain() const { return mDomain; }
    py::str GetPath() const { return FromString(mKey.GetParentKeyPath()); }
    bool IsMachine() const { return mRoot == Tesk::RegistryRootKeys::kLocalMachine; }

    // Every entry's name (values and sub-keys), in the library's order of names.
    std::vector<Tesk::String> Names() {
        std::vector<Tesk::String> names;
        mKey.EnumerateValueNames(names);
        std::vector<RegistryKey> children;
        mKey.EnumerateSubKeys(children);
        for (const RegistryKey& child : children) names.push_back(child.GetParentKeyPathLastPart());
        // Sorting serves two later steps: unique removes neighbouring duplicates only, and
        // Contains runs a binary search over the result. Values b and a with a sub-key a give a,
        // b.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    py::list Keys() {
        py::list keys;
        for (const Tesk::String& name : Names()) keys.append(FromString(name));
        return keys;
    }

    bool Contains(py::handle inName) {
        // A name that is not a str cannot be stored, so the answer is False and not an error; 5 in
        // prefs behaves as it does for a dict.
        if (!PyUnicode_Check(inName.ptr())) return false;
        const Tesk::String name = ToString(inName);
        const std::vector<Tesk::String> names = Names();
        return std::binary_search(names.begin(), names.end(), name);
    }

    // The value, or KeyError; a sub-key comes back as a dict of its entries.
    py::object Get(py::handle inName) {
        const Tesk::String name = ToString(inName);
        // Read signals "nothing readable" with a null object. The name is looked up in the full
        // list only then, to tell an entry of an unsupported type (TypeError) from one that is
        // absent (KeyError).
        py::object value = Read(name);
        if (value) return value;
        if (Contains(inName))
            throw py::type_error("the entry " + py::repr(inName).cast<std::string>() + " of " + mDomain +
                                 " holds a value the library's registry keys cannot read (a real number, a date or an array)");
        throw py::key_error(py::repr(inName).cast<std::string>());
    }

    // The integer as the unsigned 64-bit value stored; KeyError when there is no integer of that name.
    py::int_ GetUnsigned(py::handle inName) {
        Tesk::UInt64 number = 0;
        // Complements Read, which casts the same 64 bits to signed: a stored -1 is 2**64 - 1 here.
        if (mKey.GetUInt64Value(ToString(inName), number) != Tesk::kSuccess)
            throw py::key_error(py::repr(inName).cast<std::string>());
        return py::int_(number);
    }

    void Set(py::handle inName, py::handle inValue) {
        if (!PyUnicode_Check(inName.ptr())) throw py::type_error("preference names are str");
        // The whole value, nested dictionaries included, is checked before the first write. For a
        // dict this matters most, because the old sub-key is deleted before the new entries go in,
        // and a bad entry found halfway would leave it partly replaced.
        Check(inValue, 0);
        const Tesk::String name = ToString(inName);
        if (PyDict_Check(inValue.ptr()) || IsMapping(inValue)) {
            {
                BeginBatch();
                // Ends the batch when the block is left, also when Require or a conversion throws.
                // Without it the counter would stay raised and later changes would be held back.
                // child is declared after it and so is destroyed before the batch ends.
                struct Ender { ~Ender() { EndBatch(); } } ender;
                // Deleting first makes the dict a replacement and not a merge: storing {'b': 3}
                // over {'a': 1, 'b': 2} leaves b alone.
                Require(mKey.DeleteSubKey(name), "replacing", name);
                PyKey child(*this, name);
                child.WriteEntries(inValue);
            }
            // Asked after the inner block, once this method's own batch is closed. Inside an
            // enclosing with block the outer batch is still open, and the writing is left to its
            // end.
            if (RegistryKey::ShouldFlushEveryChangeImmediately()) Require(mKey.SyncAppPrefs(), "writing", name);
            return;
        }
        Write(name, inValue);
    }

    void Delete(py::handle inName) {
        // del on a mapping must raise KeyError for a missing name, so existence is checked before
        // the registry is asked. A name that is not a str ends here too, as Contains answers false
        // for it.
        if (!Contains(inName)) throw py::key_error(py::repr(inName).cast<std::string>());
        const Tesk::String name = ToString(inName);
        Require(mKey.DeleteValue(name), "deleting", name);
    }

    void Synchronize() {
        const Tesk::Result result = mKey.SyncAppPrefs();
        if (!Tesk::ResultSucceeded(result)) ThrowResult(result, "synchronising " + mDomain);
    }

    // The new object is handed to Python as a unique_ptr, the default holder of py::class_, so
    // Python owns it. It has its own key and does not refer back to this one.
    std::unique_ptr<PyKey> SubKey(py::handle inName) { return std::make_unique<PyKey>(*this, ToString(inName)); }

    static py::str Folder(bool inMachine) {
        return FromString(RegistryKey::GetPreferencesFolder(inMachine ? Tesk::RegistryRootKeys::kLocalMachine
                                                                      : Tesk::RegistryRootKeys::kCurrentUser));
    }

    static void BeginBatch() {
        // Only the step from 0 to 1 creates the delaying object; a nested call just raises the
        // count.
        if (sOpenBatches++ == 0) sBatch = std::make_unique<Tesk::ScDelayFlushingChangesToOS>();
    }
    static void EndBatch() {
        // The first test makes an unmatched call harmless to the count, which stays at zero. With
        // two batches open, the first end goes from 2 to 1 and does nothing more; the second
        // reaches 0 and releases the object.
        if (sOpenBatches > 0 && --sOpenBatches == 0) sBatch.reset();
    }

private:
    static bool IsMapping(py::handle inValue) {
        // Covers mappings that are not dict subclasses, Preferences objects among them. Repeated
        // imports are cheap because Python keeps loaded modules.
        return py::isinstance(inValue, py::module_::import("collections.abc").attr("Mapping"));
    }

    // TypeError or ValueError for what cannot be stored, before anything is written.
    static void Check(py::handle inValue, int inDepth) {
        // Whatever offers the buffer protocol passes, so bytearray and memoryview are accepted as
        // well as bytes.
        if (PyBool_Check(inValue.ptr()) || PyUnicode_Check(inValue.ptr()) || PyObject_CheckBuffer(inValue.ptr())) return;
        if (PyLong_Check(inValue.ptr())) {
            const py::int_ number = py::reinterpret_borrow<py::int_>(inValue);
            // The comparison is made between Python integers, so a number of arbitrary size is
            // judged before it is narrowed: 2**64 is refused here, while 2**64 - 1 and -2**63
            // pass.
            if (number < py::int_(std::numeric_limits<long long>::min()) ||
                number > py::int_(std::numeric_limits<unsigned long long>::max()))
                throw py::value_error("preference integers are 64-bit: from -2**63 to 2**64 - 1");
            return;
        }
        if (PyDict_Check(inValue.ptr()) || IsMapping(inValue)) {
            // The outermost dict has depth 0, so 65 levels pass and the next is refused. The limit
            // also ends the recursion for a dictionary that contains itself.
            if (inDepth > 64) throw py::value_error("the dictionaries are nested too deep");
            // For a dict this is a new reference to the same object; another mapping is copied
            // into a new dict, so that the loop can treat both alike.
            py::dict items = py::dict(py::reinterpret_borrow<py::object>(inValue));
            if (items.size() == 0)
                throw py::value_error("an empty dictionary cannot be stored: a sub-key exists only while it holds values");
            for (auto item : items) {
                if (!PyUnicode_Check(item.first.ptr())) throw py::type_error("preference names are str");
                Check(item.second, inDepth + 1);
            }
            return;
        }
        if (PyList_Check(inValue.ptr()) || PyTuple_Check(inValue.ptr()))
            throw py::type_error("the library's registry keys write no arrays (lists); store a dict or bytes instead");
        throw py::type_error(std::string("a preference is bool, int, str, bytes or a dict of them, not '") +
                             Py_TYPE(inValue.ptr())->tp_name + "'");
    }

    // Relies on Check having accepted the whole mapping, and so does not test names or values
    // again. Nested mappings recurse into a child key.
    void WriteEntries(py::handle inMapping) {
        py::dict items = py::dict(py::reinterpret_borrow<py::object>(inMapping));
        for (auto item : items) {
            const Tesk::String name = ToString(item.first);
            if (PyDict_Check(item.second.ptr()) || IsMapping(item.second)) {
                PyKey child(*this, name);
                child.WriteEntries(item.second);
            } else {
                Write(name, item.second);
            }
        }
    }

    void Write(const Tesk::String& inName, py::handle inValue) {
        Tesk::Result result = Tesk::kSuccess;
        // Must come before the integer test: Python's bool is a subclass of int, so True would
        // otherwise be stored as the number 1.
        if (PyBool_Check(inValue.ptr())) {
            result = mKey.SetBooleanValue(inName, inValue.ptr() == Py_True);
        } else if (PyLong_Check(inValue.ptr())) {
            const py::int_ number = py::reinterpret_borrow<py::int_>(inValue);
            // Negative numbers go through long long, which keeps their two's complement bits: -1
            // becomes 2**64 - 1. The others go through unsigned long long, since values from 2**63
            // up do not fit the signed type. Check has limited the range for both casts.
            const Tesk::UInt64 bits = number < py::int_(0) ? static_cast<Tesk::UInt64>(number.cast<long long>())
                                                           : number.cast<unsigned long long>();
            result = mKey.SetUInt64Value(inName, bits);
        } else if (PyUnicode_Check(inValue.ptr())) {
            result = mKey.SetStringValue(inName, ToString(inValue));
        } else {
            // What remains after Check is a buffer. Its size counts items, so it is multiplied by
            // the item size: 3 items of 4 bytes give 12 bytes. info holds the buffer until the
            // value is set.
            py::buffer_info info = py::reinterpret_borrow<py::buffer>(inValue).request();
            result = mKey.SetBinaryValue(inName, info.ptr, static_cast<unsigned long>(info.size * info.itemsize));
        }
        Require(result, "setting", inName);
    }

    void Require(Tesk::Result inResult, const char* inWhat, const Tesk::String& inName) {
        if (!Tesk::ResultSucceeded(inResult))
            ThrowResult(inResult, std::string(inWhat) + " '" + Utf8(inName) + "' in " + mDomain);
    }

    // The value of that name, a dict for a sub-key, or a null object.
    py::object Read(const Tesk::String& inName) {
        Tesk::String text;
        Tesk::UInt64 number = 0;
        bool flag = false;
        std::vector<char> data;
        // The getters are tried in turn and the first success decides the Python type, so their
        // order matters for a value that more than one of them would accept.
        if (mKey.GetStringValue(inName, text) == Tesk::kSuccess) return FromString(text);
        // Undoes the cast in Write, so negative numbers return as stored; the price is that values
        // from 2**63 up come back negative.
        if (mKey.GetUInt64Value(inName, number) == Tesk::kSuccess) return py::int_(static_cast<Tesk::SInt64>(number));
        if (mKey.GetBooleanValue(inName, flag) == Tesk::kSuccess) return py::bool_(flag);
        if (mKey.GetBinaryValue(inName, data) == Tesk::kSuccess) return py::bytes(data.data(), data.size());
        RegistryKey child;
        // Open tells whether the sub-key exists. The PyKey below is built after that, because its
        // constructor calls Create.
        if (child.Open(mKey, inName) != Tesk::kSuccess) return py::object();
        PyKey sub(*this, inName);
        py::dict entries;
        for (const Tesk::String& name : sub.Names()) {
            py::object value = sub.Read(name);
            // An entry that no getter can read is left out of the dict, whereas asking for it by
            // name through Get raises TypeError.
            if (value) entries[FromString(name)] = value;
        }
        return std::move(entries);
    }

    Type mRoot;
    std::string mDomain;
    RegistryKey mKey;
};

// The mapping over a key, in Python so that it is a real MutableMapping.
constexpr const char* kPreferencesClass = R"PY(
import collections.abc as _abc

class Preferences(_abc.MutableMapping):
    """The preferences of an application domain, as the C++ library and `tesk defaults` keep them.

    Preferences(domain, *, machine=False)

    domain is an application identifier ('com.Norvane.Editor.2.0') or a registry key path
    with backslashes ('Software\\Norvane\\Editor\\2.0\\Settings'); machine=True takes the
    machine's scope instead of the user's. Values are bool, int (64-bit: -2**63 to 2**64 - 1;
    read back signed, see get_unsigned), str, bytes, and dict of them (a sub-key). Every
    change is written to the file at once, unless inside a `with` block: changes made in the
    block are written together when the outermost block ends, and on leaving the block the
    domain is synchronised with its file (what other processes wrote becomes visible).
    Failures raise tesk.Error naming the result.
    """

    __slots__ = ("_key",)

    def __init__(self, domain, *, machine=False, _key=None):
        self._key = _key if _key is not None else _RegistryKey(domain, machine)

    @property
    def domain(self):
        """The domain the preferences were opened with."""
        return self._key.domain

    @property
    def path(self):
        """The sub-key parts below the domain, joined with backslashes ('' at the top)."""
        return self._key.path

    @property
    def machine(self):
        """True for the machine's scope."""
        return self._key.machine

    def __getitem__(self, name):
        """The value of name (a dict for a sub-key); KeyError when there is none."""
        return self._key.get(name)

    def __setitem__(self, name, value):
        """Stores value under name (a dict replaces the whole sub-key)."""
        self._key.set(name, value)

    def __delitem__(self, name):
        """Removes the value or sub-key; KeyError when there is none."""
        self._key.delete(name)

    def __contains__(self, name):
        """True when an entry of that name exists."""
        return self._key.contains(name)

    def __iter__(self):
        """The names of the entries, in the library's order."""
        return iter(self._key.keys())

    def __len__(self):
        """The number of entries."""
        return len(self._key.keys())

    def keys(self):
        """The names of the entries (a list, in the library's order)."""
        return self._key.keys()

    def get_unsigned(self, name):
        """The integer under name read as unsigned 64-bit (2**64 - 1 where [name] gives -1)."""
        return self._key.get_unsigned(name)

    def subkey(self, name):
        """Preferences over the sub-key name (live, unlike the dict that [name] gives)."""
        return Preferences(None, _key=self._key.subkey(name))

    def synchronize(self):
        """Writes this process's changes to the file and reads what others wrote; tesk.Error on failure."""
        self._key.synchronize()

    @staticmethod
    def folder(machine=False):
        """The folder that holds the preference files of the scope ('' when there is none)."""
        return _RegistryKey.folder(machine)

    def __enter__(self):
        _RegistryKey.begin_batch()
        return self

    def __exit__(self, kind, value, traceback):
        _RegistryKey.end_batch()
        self.synchronize()
        return False

    def __repr__(self):
        where = self.domain + ("\\" + self.path if self.path else "")
        return "tesk.Preferences(%r%s)" % (where, ", machine=True" if self.machine else "")
)PY";

} // namespace

void AddPreferences(py::module_& ioModule) {
    // Registered before the Python text is executed, because Preferences is a thin layer that
    // forwards to this class.
    py::class_<PyKey> key(ioModule, "_RegistryKey", "A Tesk::RegistryKey (used by tesk.Preferences).");
    key.def(py::init<const std::string&, bool>(), py::arg("domain"), py::arg("machine") = false);
    key.def_property_readonly("domain", &PyKey::GetDomain);
    key.def_property_readonly("path", &PyKey::GetPath);
    key.def_property_readonly("machine", &PyKey::IsMachine);
    key.def("keys", &PyKey::Keys, "The names of the entries.");
    key.def("contains", &PyKey::Contains, py::arg("name"), "True when the entry exists.");
    key.def("get", &PyKey::Get, py::arg("name"), "The value, or KeyError.");
    key.def("get_unsigned", &PyKey::GetUnsigned, py::arg("name"), "The integer as unsigned 64-bit.");
    key.def("set", &PyKey::Set, py::arg("name"), py::arg("value"), "Stores the value.");
    key.def("delete", &PyKey::Delete, py::arg("name"), "Removes the entry, or KeyError.");
    key.def("synchronize", &PyKey::Synchronize, "Synchronises the domain with its file.");
    key.def("subkey", &PyKey::SubKey, py::arg("name"), "The key of a sub-key.");
    key.def_static("folder", &PyKey::Folder, py::arg("machine") = false, "The preference folder of the scope.");
    key.def_static("begin_batch", &PyKey::BeginBatch, "Holds writes until the matching end_batch.");
    key.def_static("end_batch", &PyKey::EndBatch, "Ends a batch; the last one writes every domain.");

    // This dict becomes the globals of the Python class. Its methods look up _RegistryKey and
    // Preferences there when they run, and their functions keep it alive after this one returns.
    py::dict scope;
    scope["__name__"] = "tesk";
    scope["__builtins__"] = py::module_::import("builtins");
    scope["_RegistryKey"] = key;
    py::exec(kPreferencesClass, scope);
    py::object preferences = scope["Preferences"];
    preferences.attr("__module__") = "tesk";
    ioModule.attr("Preferences") = preferences;
}

} // namespace teskpy
