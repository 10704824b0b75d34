/*
 * Implements a Python object that reads like a dict of eight fixed members but makes their values
 * only when asked, from a few numbers and shared texts. ReadyAnswerType must succeed before
 * NewAnswer is used, because it fills in the type and the interned names that reading relies on.
 * The first write turns the answer into a real dict kept in `changed`, and from then on the
 * numbers and texts beside it are no longer read. Whole-object operations such as keys(), repr and
 * comparison work on a temporary dict from AsDict. As everything here handles Python references,
 * callers must hold the GIL.
 */
#include "python/answer_object.h"

#include <cstring>

#include "query/answer.h"
#include "support/sockets.h"

namespace jorvip::python {
namespace {

// The order must match kMemberNames, and it is also the order in which the dict form lists the
// members. kMembers is the count and stays last.
enum Member { kQuery, kAddress, kStart, kEnd, kCountry, kArea, kFound, kStatus, kMembers };
const char* const kMemberNames[kMembers] = {"query", "address", "start", "end", "country", "area", "found", "status"};
// Interned, kept for good.
PyObject* MemberKeys[kMembers] = {};
// Indexed by the status value itself, so the values must run from 0 without gaps.
PyObject* StatusNames[kAnswerStatuses.size()] = {};

// Not tracked by the cycle collector: it would run once per few hundred
// answers made. What an answer refers to is texts, which hold nothing,
// unless a caller stores a container in one: a cycle through it then stays.
struct AnswerObject {
    PyObject_HEAD
    PyObject* query;
    // Value reads these two for a found answer alone, so there they must not be null.
    PyObject* country;  // null unless found
    PyObject* area;
    // Once an answer is changed (a member set or deleted), a dict of its
    // own holds it, and every reading goes there.
    PyObject* changed;
    std::uint32_t address;
    std::uint32_t start;
    std::uint32_t end;
    std::uint8_t status;
};

PyTypeObject Type{};  // filled in by ReadyAnswerType

AnswerObject* Of(PyObject* self) { return reinterpret_cast<AnswerObject*>(self); }

bool Found(const AnswerObject* a) { return a->status == static_cast<std::uint8_t>(AnswerStatus::Found); }
// A query that was read as an address but matched no record still shows that address; with other
// statuses "address" is None.
bool HasAddress(const AnswerObject* a) {
    return Found(a) || a->status == static_cast<std::uint8_t>(AnswerStatus::NotFound);
}

PyObject* NewDotted(std::uint32_t hostAddress) {
    char text[16];
    const std::size_t n = FormatDottedHost(hostAddress, text);
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (s) std::memcpy(PyUnicode_1BYTE_DATA(s), text, n);
    return s;
}

// Gives a new reference that the caller must release, or null with an exception set when a dotted
// text cannot be made.
PyObject* Value(const AnswerObject* a, int member) {
    const bool found = Found(a);
    switch (member) {
    case kQuery: return Py_NewRef(a->query);
    case kAddress: return HasAddress(a) ? NewDotted(a->address) : Py_NewRef(Py_None);
    case kStart: return found ? NewDotted(a->start) : Py_NewRef(Py_None);
    case kEnd: return found ? NewDotted(a->end) : Py_NewRef(Py_None);
    case kCountry: return Py_NewRef(found ? a->country : Py_None);
    case kArea: return Py_NewRef(found ? a->area : Py_None);
    case kFound: return PyBool_FromLong(found);
    default: return Py_NewRef(StatusNames[a->status]);
    }
}

// The member a key names, or -1.
int MemberOf(PyObject* key) {
    // Names written as literals in Python code are normally interned too, so comparing pointers
    // settles the usual key without looking at its characters. The second loop catches equal
    // strings that are separate objects, such as names built at run time.
    for (int m = 0; m < kMembers; ++m)
        if (key == MemberKeys[m]) return m;
    if (!PyUnicode_Check(key)) return -1;
    for (int m = 0; m < kMembers; ++m)
        if (PyUnicode_Compare(key, MemberKeys[m]) == 0) return m;
    PyErr_Clear();  // (a comparison never fails between two str)
    return -1;
}

// The answer as a new dict.
PyObject* AsDict(PyObject* self) {
    AnswerObject* a = Of(self);
    // A copy, so that a caller who alters the result does not alter the answer.
    if (a->changed) return PyDict_Copy(a->changed);
    PyObject* d = PyDict_New();
    if (!d) return nullptr;
    for (int m = 0; m < kMembers; ++m) {
        PyObject* v = Value(a, m);
        // PyDict_SetItem takes its own reference, so `v` is released on both paths; it may be null
        // on the failing one.
        if (!v || PyDict_SetItem(d, MemberKeys[m], v) != 0) {
            Py_XDECREF(v);
            Py_DECREF(d);
            return nullptr;
        }
        Py_DECREF(v);
    }
    return d;
}

// PyObject_Free matches the PyObject_New in NewAnswer; a type tracked by the collector would need
// the GC pair of calls instead.
void Dealloc(PyObject* self) {
    AnswerObject* a = Of(self);
    Py_XDECREF(a->query);
    Py_XDECREF(a->country);
    Py_XDECREF(a->area);
    Py_XDECREF(a->changed);
    PyObject_Free(self);
}

Py_ssize_t Length(PyObject* self) {
    AnswerObject* a = Of(self);
    return a->changed ? PyDict_Size(a->changed) : Py_ssize_t{kMembers};
}

PyObject* GetItem(PyObject* self, PyObject* key) {
    AnswerObject* a = Of(self);
    if (a->changed) {
        // The reference is borrowed, hence Py_NewRef. Null without an exception means that the key
        // is absent; an exception already set, such as for an unhashable key, is passed on.
        PyObject* v = PyDict_GetItemWithError(a->changed, key);
        if (v) return Py_NewRef(v);
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    const int m = MemberOf(key);
    if (m < 0) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return Value(a, m);
}

int SetItem(PyObject* self, PyObject* key, PyObject* value) {
    AnswerObject* a = Of(self);
    // A null `value` means deletion. The dict is made before the write is tried, so deleting an
    // unknown key raises KeyError and leaves the answer in dict form with the same contents.
    if (!a->changed && !(a->changed = AsDict(self))) return -1;
    return value ? PyDict_SetItem(a->changed, key, value) : PyDict_DelItem(a->changed, key);
}

int Contains(PyObject* self, PyObject* key) {
    AnswerObject* a = Of(self);
    if (a->changed) return PyDict_Contains(a->changed, key);
    return MemberOf(key) >= 0;
}

// A method of the dict form: keys(), values(), items(), iteration, repr.
PyObject* OnDict(PyObject* self, const char* method) {
    PyObject* d = AsDict(self);
    if (!d) return nullptr;
    // Views and iterators hold their own reference to the dict, so they outlive the release below.
    // They show the answer as it was at the call, and later changes to it do not appear in them.
    PyObject* r = PyObject_CallMethod(d, method, nullptr);
    Py_DECREF(d);
    return r;
}

PyObject* Keys(PyObject* self, PyObject*) { return OnDict(self, "keys"); }
PyObject* Values(PyObject* self, PyObject*) { return OnDict(self, "values"); }
PyObject* Items(PyObject* self, PyObject*) { return OnDict(self, "items"); }
PyObject* Copy(PyObject* self, PyObject*) { return AsDict(self); }

PyObject* Get(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 2) {
        PyErr_SetString(PyExc_TypeError, "get() takes a key and an optional default");
        return nullptr;
    }
    PyObject* v = GetItem(self, args[0]);
    // Only a missing key gives the default; other errors, such as running out of memory, reach the
    // caller.
    if (v || !PyErr_ExceptionMatches(PyExc_KeyError)) return v;
    PyErr_Clear();
    return Py_NewRef(nargs == 2 ? args[1] : Py_None);
}

PyObject* Reduce(PyObject* self, PyObject*) {
    PyObject* d = AsDict(self);
    if (!d) return nullptr;
    // "N" hands the reference to `d` over to the tuple, so it is not released here. Unpickling
    // calls dict(d) and gives a plain dict, not an answer.
    return Py_BuildValue("(O(N))", reinterpret_cast<PyObject*>(&PyDict_Type), d);
}

PyObject* Iterate(PyObject* self) { return OnDict(self, "__iter__"); }
PyObject* Repr(PyObject* self) { return OnDict(self, "__repr__"); }

// Equal to a dict of the same members and values, and to another answer
// whose dict is.
PyObject* Compare(PyObject* self, PyObject* other, int op) {
    // NotImplemented lets Python try the other operand; for an ordering such as < it ends in a
    // TypeError, as with dicts.
    if ((op != Py_EQ && op != Py_NE) || !(PyDict_Check(other) || Py_IS_TYPE(other, &Type)))
        Py_RETURN_NOTIMPLEMENTED;
    PyObject* mine = AsDict(self);
    if (!mine) return nullptr;
    PyObject* theirs = Py_IS_TYPE(other, &Type) ? AsDict(other) : Py_NewRef(other);
    PyObject* r = theirs ? PyObject_RichCompare(mine, theirs, op) : nullptr;
    Py_DECREF(mine);
    Py_XDECREF(theirs);
    return r;
}

PyMethodDef Methods[] = {
    {"keys", Keys, METH_NOARGS, "The members' names, as dict.keys() gives them."},
    {"values", Values, METH_NOARGS, "The members' values."},
    {"items", Items, METH_NOARGS, "The members as (name, value) pairs."},
    {"copy", Copy, METH_NOARGS, "The answer as a new dict."},
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Get)), METH_FASTCALL,
     "get(key, default=None): a member's value, or the default."},
    {"__reduce__", Reduce, METH_NOARGS, "Pickles as the dict it reads as."},
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods Mapping = {Length, GetItem, SetItem};
PySequenceMethods Sequence = {};

}  // namespace

// Names already made are kept and skipped, so a call after a failed one goes on where that one
// stopped.
bool ReadyAnswerType() {
    for (int m = 0; m < kMembers; ++m)
        if (!MemberKeys[m] && !(MemberKeys[m] = PyUnicode_InternFromString(kMemberNames[m]))) return false;
    for (const AnswerStatus status : kAnswerStatuses) {
        PyObject*& name = StatusNames[static_cast<int>(status)];
        if (!name && !(name = PyUnicode_InternFromString(StatusName(status)))) return false;
    }
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&Type), 1);  // static: never freed
    // Without this slot, `in` would fall back to iterating, which builds a whole dict for each
    // test.
    Sequence.sq_contains = Contains;
    Type.tp_name = "jorvip.Answer";
    Type.tp_basicsize = sizeof(AnswerObject);
    // Without the base type flag Python code cannot subclass it, so the exact type test in Compare
    // covers every answer.
    Type.tp_flags = Py_TPFLAGS_DEFAULT;
    Type.tp_doc = "The answer to a query: reads as, and equals, the dict of jorvip-cli --json's members.";
    Type.tp_dealloc = Dealloc;
    Type.tp_repr = Repr;
    Type.tp_as_mapping = &Mapping;
    Type.tp_as_sequence = &Sequence;
    // Unhashable like a dict, since equality follows contents that can change.
    Type.tp_hash = PyObject_HashNotImplemented;
    Type.tp_iter = Iterate;
    Type.tp_richcompare = Compare;
    Type.tp_methods = Methods;
    return PyType_Ready(&Type) == 0;
}

PyTypeObject* AnswerType() { return &Type; }

PyObject* NewAnswer(PyObject* query, std::uint8_t status, std::uint32_t address, std::uint32_t start,
                    std::uint32_t end, PyObject* country, PyObject* area) {
    // PyObject_New sets up only the object header, so each field must be assigned before the
    // object can be read or released.
    AnswerObject* a = PyObject_New(AnswerObject, &Type);
    if (!a) return nullptr;
    a->query = Py_NewRef(query);
    a->country = Py_XNewRef(country);
    a->area = Py_XNewRef(area);
    a->changed = nullptr;
    a->address = address;
    a->start = start;
    a->end = end;
    a->status = status;
    return reinterpret_cast<PyObject*>(a);
}

}  // namespace jorvip::python
