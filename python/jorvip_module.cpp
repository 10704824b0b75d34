// jorvip._jorvip: the reloadable handle of the core for Python. The package
// (jorvip/__init__.py) adds pickling and the pandas face on top.
#include <pybind11/numpy.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/reloadable_database.h"
#include "python/answer_object.h"
#include "query/lookahead.h"
#include "query/query_reader.h"
#include "support/sockets.h"

namespace py = pybind11;

namespace jorvip::python {
namespace {

// The code of a status in lookup_series: its place in jorvip.STATUSES.
std::int8_t StatusCode(AnswerStatus status) {
    for (std::size_t i = 0; i < kAnswerStatuses.size(); ++i)
        if (kAnswerStatuses[i] == status) return static_cast<std::int8_t>(i);
    return 0;
}

// Strings are UTF-8; bytes are taken as they are. No name is resolved.
constexpr QueryRules kTextRules{false, false};
constexpr QueryRules kBytesRules{true, false};

// Made once and never freed: it must outlive the interpreter's shutdown.
PyObject* DatabaseErrorType = nullptr;

// A file name as Python's os.fsdecode gives it: bytes that are not UTF-8
// kept as surrogates.
py::str FileText(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// The OSError of a failure, with the file as its filename: FileNotFoundError,
// IsADirectoryError and the like by errno, DatabaseError for a file that is
// no usable database.
[[noreturn]] void Raise(const LoadFailure& failure, const std::string& path) {
    if (failure.Problem == LoadProblem::OutOfMemory) throw std::bad_alloc();
    // The file goes into filename; the message keeps the reason.
    std::string_view reason = failure.Message;
    const std::string prefix = path + ": ";
    if (reason.substr(0, prefix.size()) == prefix) reason.remove_prefix(prefix.size());
    py::object error;
    switch (failure.Problem) {
    case LoadProblem::Missing:
    case LoadProblem::Directory:
    case LoadProblem::Unreadable: {
        const int code = failure.Problem == LoadProblem::Missing     ? ENOENT
                         : failure.Problem == LoadProblem::Directory ? EISDIR
                                                                     : failure.Error;
        // OSError picks its subclass by the code.
        error = py::reinterpret_borrow<py::object>(PyExc_OSError)(code, FileText(reason), FileText(path));
        break;
    }
    default:
        error = py::reinterpret_borrow<py::object>(DatabaseErrorType)(py::none(), FileText(reason), FileText(path));
        break;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Python texts of one database, made once: the status names, and the
// location texts as categories of their own (Country and Area apart) with
// each location's code in both.
struct Texts {
    std::shared_ptr<const LoadedDatabase> Database;
    py::list Countries;
    py::list Areas;
    std::vector<std::int32_t> CountryCode;  // by location number
    std::vector<std::int32_t> AreaCode;
};

// What answers of one database share, made once: the texts of each
// location as Python str. Touched with the GIL held.
struct Answers {
    std::shared_ptr<const LoadedDatabase> Database;
    RecordSearch Search;
    std::vector<py::str> Countries;  // by location number
    std::vector<py::str> Areas;

    explicit Answers(std::shared_ptr<const LoadedDatabase> db) : Database(std::move(db)), Search(Database->Table()) {}
};

class PyDatabase {
public:
    explicit PyDatabase(const std::string& path) : handle_(Open(path)) {}

    py::bytes Path() const { return py::bytes(handle_.Snapshot()->Path()); }

    // The columns of lookup_series: status codes, ranges, and the codes of
    // both texts in the categories that come with them.
    py::tuple LookupArrays(const py::array& values) {
        const std::shared_ptr<const Texts> texts = TextsOf(handle_.Snapshot());
        const LoadedDatabase& db = *texts->Database;
        if (values.ndim() != 1) throw py::value_error("lookup_series takes one column of addresses");
        const py::ssize_t n = values.shape(0);
        py::array_t<std::int8_t> status(n);
        py::array_t<std::uint32_t> start(n), end(n);
        py::array country = CodeArray(py::len(texts->Countries), n), area = CodeArray(py::len(texts->Areas), n);
        Columns out{status.mutable_data(), start.mutable_data(), end.mutable_data(),
                    {country.mutable_data(), country.itemsize()}, {area.mutable_data(), area.itemsize()},
                    texts.get()};
        const char kind = values.dtype().kind();
        const py::ssize_t stride = values.strides(0);
        const char* base = static_cast<const char*>(values.data());
        const RecordSearch search(db.Table());
        Lookahead<py::ssize_t> lookahead(search);
        auto emit = [&](py::ssize_t i, const jorvip::Answer& a) { out.Set(i, db, a); };
        if (kind == 'O') {
            for (py::ssize_t i = 0; i < n; ++i) {
                PyObject* item = *reinterpret_cast<PyObject* const*>(base + i * stride);
                std::string_view text;
                std::uint32_t address = 0;
                if (!TextOf(item, text)) lookahead.PushAnswer(i, jorvip::Answer{}, emit);
                else if (QuickAddress(text, address)) lookahead.PushAddress(i, address, emit);
                else lookahead.PushAnswer(i, AnswerQuery(search, text, RulesOf(item)), emit);
            }
        } else if (kind == 'S') {
            // Fixed-width bytes: NULs at the end are padding, one inside is part of the text.
            const std::size_t width = static_cast<std::size_t>(values.itemsize());
            py::gil_scoped_release unlocked;
            for (py::ssize_t i = 0; i < n; ++i) {
                std::string_view text(base + i * stride, width);
                while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
                std::uint32_t address = 0;
                if (QuickAddress(text, address)) lookahead.PushAddress(i, address, emit);
                else lookahead.PushAnswer(i, AnswerQuery(search, text, kBytesRules), emit);
            }
        } else if (kind == 'i' && values.itemsize() == 8) {
            // Host-order addresses as numbers.
            py::gil_scoped_release unlocked;
            for (py::ssize_t i = 0; i < n; ++i) {
                const std::int64_t v = *reinterpret_cast<const std::int64_t*>(base + i * stride);
                if (v < 0 || v > 0xFFFFFFFFll) lookahead.PushAnswer(i, jorvip::Answer{}, emit);
                else lookahead.PushAddress(i, static_cast<std::uint32_t>(v), emit);
            }
        } else {
            throw py::type_error("lookup_series takes texts (str or bytes) or integer addresses");
        }
        lookahead.Drain(emit);
        return py::make_tuple(status, start, end, country, area, texts->Countries, texts->Areas);
    }

    py::dict Info() const {
        const std::shared_ptr<const LoadedDatabase> db = handle_.Snapshot();
        py::dict info;
        info["path"] = py::bytes(db->Path());
        info["records"] = db->Records();
        info["date"] = db->Date().empty() ? py::object(py::none()) : py::object(py::str(db->Date()));
        info["version"] = db->Version().empty() ? py::object(py::none()) : py::object(py::str(db->Version()));
        return info;
    }

    void Reload(const std::optional<std::string>& path) {
        LoadFailure failure;
        bool ok;
        {
            py::gil_scoped_release unlocked;
            ok = handle_.Reload(path.value_or(""), failure);
        }
        if (!ok) Raise(failure, path.value_or(handle_.Snapshot()->Path()));
    }

    bool ReloadIfChanged() {
        LoadFailure failure;
        bool reloaded = false, ok;
        {
            py::gil_scoped_release unlocked;
            ok = handle_.ReloadIfChanged(reloaded, failure);
        }
        if (!ok) Raise(failure, handle_.Snapshot()->Path());
        return reloaded;
    }

    // The answer to one query, a new jorvip.Answer: null with an exception set.
    static PyObject* NewResult(const Answers& answers, PyObject* query) {
        std::string_view text;
        if (!TextOf(query, text)) {
            PyErr_SetString(PyExc_TypeError, "a query is a str (or bytes)");
            return nullptr;
        }
        std::uint32_t address = 0;
        const jorvip::Answer a = QuickAddress(text, address) ? AnswerAddress(answers.Search, address)
                                                             : AnswerQuery(answers.Search, text, RulesOf(query));
        const auto status = static_cast<std::uint8_t>(a.Status);
        if (a.Status != AnswerStatus::Found)
            return NewAnswer(query, status, a.HasAddress() ? a.Address : 0, 0, 0, nullptr, nullptr);
        const LoadedDatabase& db = *answers.Database;
        const std::uint32_t location = db.LocationOf(a.Record);
        return NewAnswer(query, status, a.Address, db.Start(a.Record), db.End(a.Record),
                         answers.Countries[location].ptr(), answers.Areas[location].ptr());
    }

    // The answers of the handle's current database, made when it is new.
    std::shared_ptr<const Answers> CurrentAnswers() {
        {
            const ReloadableDatabase::Reader now = handle_.Read();
            if (answers_ && answers_->Database.get() == &*now) return answers_;
        }
        auto answers = std::make_shared<Answers>(handle_.Snapshot());
        const LoadedDatabase& db = *answers->Database;
        answers->Countries.reserve(db.Locations());
        answers->Areas.reserve(db.Locations());
        for (std::uint32_t k = 0; k < db.Locations(); ++k) {
            const std::string_view country = db.CountryUtf8(k), area = db.AreaUtf8(k);
            answers->Countries.emplace_back(country.data(), country.size());
            answers->Areas.emplace_back(area.data(), area.size());
        }
        answers_ = answers;
        return answers;
    }

private:
    // Category codes as pandas keeps them: the narrowest integer that holds them.
    static py::array CodeArray(std::size_t categories, py::ssize_t n) {
        if (categories < 127) return py::array_t<std::int8_t>(n);
        if (categories < 32767) return py::array_t<std::int16_t>(n);
        return py::array_t<std::int32_t>(n);
    }

    struct CodeColumn {
        void* Data;
        py::ssize_t Size;
        void Set(py::ssize_t i, std::int32_t code) const {
            switch (Size) {
            case 1: static_cast<std::int8_t*>(Data)[i] = static_cast<std::int8_t>(code); break;
            case 2: static_cast<std::int16_t*>(Data)[i] = static_cast<std::int16_t>(code); break;
            default: static_cast<std::int32_t*>(Data)[i] = code; break;
            }
        }
    };

    struct Columns {
        std::int8_t* Status;
        std::uint32_t* Start;
        std::uint32_t* End;
        CodeColumn Country;
        CodeColumn Area;
        const Texts* Categories;

        void Set(py::ssize_t i, const LoadedDatabase& db, const jorvip::Answer& a) const {
            Status[i] = StatusCode(a.Status);
            if (a.Status == AnswerStatus::Found) {
                const std::uint32_t location = db.LocationOf(a.Record);
                Start[i] = db.Start(a.Record);
                End[i] = db.End(a.Record);
                Country.Set(i, Categories->CountryCode[location]);
                Area.Set(i, Categories->AreaCode[location]);
            } else {
                Start[i] = End[i] = 0;
                Country.Set(i, -1);
                Area.Set(i, -1);
            }
        }
    };

    static std::shared_ptr<const LoadedDatabase> Open(const std::string& path) {
        LoadFailure failure;
        std::shared_ptr<const LoadedDatabase> db;
        {
            py::gil_scoped_release unlocked;
            db = LoadedDatabase::Open(path, failure);
        }
        if (!db) Raise(failure, path);
        return db;
    }

    // UTF-8 of a str (kept by the object itself) or the bytes of a bytes
    // object; false for anything else (None, NaN, numbers).
    static bool TextOf(PyObject* item, std::string_view& text) {
        if (PyUnicode_Check(item)) {
            Py_ssize_t size = 0;
            const char* p = PyUnicode_AsUTF8AndSize(item, &size);
            if (!p) {  // lone surrogates: no address either
                PyErr_Clear();
                return false;
            }
            text = std::string_view(p, static_cast<std::size_t>(size));
            return true;
        }
        if (PyBytes_Check(item)) {
            text = std::string_view(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
            return true;
        }
        return false;
    }

    static const QueryRules& RulesOf(PyObject* item) { return PyUnicode_Check(item) ? kTextRules : kBytesRules; }

    // The texts of `db`, made on first use and kept until the handle moves on.
    std::shared_ptr<const Texts> TextsOf(std::shared_ptr<const LoadedDatabase> db) {
        if (texts_ && texts_->Database == db) return texts_;
        auto texts = std::make_shared<Texts>();
        texts->Database = std::move(db);
        const LoadedDatabase& d = *texts->Database;
        std::unordered_map<std::string_view, std::int32_t> countries, areas;
        auto codeOf = [](std::unordered_map<std::string_view, std::int32_t>& codes, py::list& list,
                         std::string_view text) {
            auto [it, added] = codes.try_emplace(text, static_cast<std::int32_t>(codes.size()));
            if (added) list.append(py::str(text.data(), text.size()));
            return it->second;
        };
        for (std::uint32_t k = 0; k < d.Locations(); ++k) {
            texts->CountryCode.push_back(codeOf(countries, texts->Countries, d.CountryUtf8(k)));
            texts->AreaCode.push_back(codeOf(areas, texts->Areas, d.AreaUtf8(k)));
        }
        texts_ = texts;
        return texts;
    }

    ReloadableDatabase handle_;
    // Touched with the GIL held only.
    std::shared_ptr<const Texts> texts_;
    std::shared_ptr<const Answers> answers_;
};

// The database of a method's object. One made by __new__ alone was never
// opened: its memory holds no database, and is not touched.
PyDatabase& Opened(py::handle self) {
    if (!py::isinstance<PyDatabase>(self)) throw py::type_error("not a jorvip.Database");
    const py::detail::value_and_holder v_h = reinterpret_cast<py::detail::instance*>(self.ptr())
                                                 ->get_value_and_holder(py::detail::get_type_info(typeid(PyDatabase)));
    if (!v_h.holder_constructed())
        throw py::type_error("this jorvip.Database was never opened: make it with jorvip.Database(path)");
    return *v_h.value_ptr<PyDatabase>();
}

// lookup and lookup_many as CPython methods of the fast calling convention:
// they are called once per address, where the binding layer's conversions
// would cost more than the lookup.
// The database of `self` (checked by the method's descriptor to be one),
// or null with TypeError set for one never opened.
PyDatabase* OpenedFast(PyObject* self) {
    const py::detail::value_and_holder v_h =
        reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(nullptr, false);
    if (!v_h || !v_h.holder_constructed()) {
        PyErr_SetString(PyExc_TypeError,
                        "this jorvip.Database was never opened: make it with jorvip.Database(path)");
        return nullptr;
    }
    return v_h.value_ptr<PyDatabase>();
}

// The one argument of a call: positional, or by the keyword `name`.
PyObject* OneArgument(const char* method, const char* name, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs + nkw == 1) {
        if (nargs == 1) return args[0];
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), name) == 0) return args[0];
    }
    PyErr_Format(PyExc_TypeError, "%s() takes one argument, %s", method, name);
    return nullptr;
}

// A call of `method` with its one argument `name`: `answer(answers, argument)`
// on the database's current answers, the C++ exceptions raised as Python's.
template <typename Answer>
PyObject* Answered(const char* method, const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, Answer answer) {
    PyObject* argument = OneArgument(method, name, args, nargs, kwnames);
    if (!argument) return nullptr;
    PyDatabase* db = OpenedFast(self);
    if (!db) return nullptr;
    try {
        const std::shared_ptr<const Answers> answers = db->CurrentAnswers();
        return answer(*answers, argument);
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return nullptr;
}

PyObject* FastLookup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Answered("lookup", "text", self, args, nargs, kwnames, PyDatabase::NewResult);
}

PyObject* LookupMany(const Answers& answers, PyObject* queries) {
    if (PyList_CheckExact(queries) || PyTuple_CheckExact(queries)) {
        PyObject* seq = queries;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
        PyObject* out = PyList_New(n);
        if (!out) return nullptr;
        // A list may change under a query's finalizer: its length is read each time.
        for (Py_ssize_t i = 0; i < n && i < PySequence_Fast_GET_SIZE(seq); ++i) {
            PyObject* query = PySequence_Fast_GET_ITEM(seq, i);
            Py_INCREF(query);
            PyObject* r = PyDatabase::NewResult(answers, query);
            Py_DECREF(query);
            if (!r) {
                Py_DECREF(out);
                return nullptr;
            }
            PyList_SET_ITEM(out, i, r);
        }
        if (PyList_GET_SIZE(out) != PySequence_Fast_GET_SIZE(seq)) {
            Py_DECREF(out);
            PyErr_SetString(PyExc_RuntimeError, "the list changed during lookup_many");
            return nullptr;
        }
        return out;
    }
    PyObject* iterator = PyObject_GetIter(queries);
    if (!iterator) return nullptr;
    PyObject* out = PyList_New(0);
    PyObject* query = nullptr;
    while (out && (query = PyIter_Next(iterator))) {
        PyObject* r = PyDatabase::NewResult(answers, query);
        Py_DECREF(query);
        if (!r || PyList_Append(out, r) != 0) Py_CLEAR(out);
        Py_XDECREF(r);
    }
    Py_DECREF(iterator);
    if (out && PyErr_Occurred()) Py_CLEAR(out);
    return out;
}

PyObject* FastLookupMany(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Answered("lookup_many", "texts", self, args, nargs, kwnames, LookupMany);
}

PyMethodDef FastMethods[] = {
    {"lookup", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastLookup)), METH_FASTCALL | METH_KEYWORDS,
     "lookup(self, text)\n--\n\nThe answer to one query (str or bytes), a jorvip.Answer."},
    {"lookup_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastLookupMany)),
     METH_FASTCALL | METH_KEYWORDS, "lookup_many(self, texts)\n--\n\nThe answers to many queries, a list of jorvip.Answer."},
};

}  // namespace
}  // namespace jorvip::python

PYBIND11_MODULE(_jorvip, m) {
    using jorvip::python::Opened;
    using jorvip::python::PyDatabase;
    m.doc() = "Where an IPv4 address is located, from a JorvIP database file.";
    // An OSError with the file as its filename, said as "FILE: REASON": no
    // errno stands for what is wrong with the file.
    py::dict scope;
    py::exec(R"(
class DatabaseError(OSError):
    """The file is no usable database: too short, too large, no records, damaged."""

    def __str__(self):
        if self.filename is None or self.strerror is None:
            return OSError.__str__(self)
        return "%s: %s" % (self.filename, self.strerror)

DatabaseError.__module__ = "jorvip"
)",
             scope);
    py::object error = scope["DatabaseError"];
    // Kept for good: the type must outlive the interpreter's shutdown.
    jorvip::python::DatabaseErrorType = error.inc_ref().ptr();
    m.attr("DatabaseError") = error;
    py::list statuses;
    for (const jorvip::AnswerStatus status : jorvip::kAnswerStatuses) statuses.append(jorvip::StatusName(status));
    m.attr("STATUSES") = py::tuple(statuses);

    if (!jorvip::python::ReadyAnswerType()) throw py::error_already_set();
    m.attr("Answer") = py::handle(reinterpret_cast<PyObject*>(jorvip::python::AnswerType()));

    py::class_<PyDatabase> database(m, "Database");
    database
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("_path", [](py::handle self) { return Opened(self).Path(); })
        .def("_lookup_arrays",
             [](py::handle self, const py::array& values) { return Opened(self).LookupArrays(values); },
             py::arg("values"))
        .def("_info", [](py::handle self) { return Opened(self).Info(); })
        .def(
            "_reload", [](py::handle self, const std::optional<std::string>& path) { Opened(self).Reload(path); },
            py::arg("path") = py::none())
        .def("reload_if_changed", [](py::handle self) { return Opened(self).ReloadIfChanged(); });
    for (PyMethodDef& method : jorvip::python::FastMethods) {
        py::object descriptor = py::reinterpret_steal<py::object>(
            PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(database.ptr()), &method));
        if (!descriptor) throw py::error_already_set();
        database.attr(method.ml_name) = descriptor;
    }
}
