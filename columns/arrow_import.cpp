// The import of Arrow structures from a producer's capsules: each structure taken over is
// owned, and released exactly once, whatever fails; the arrays are checked and converted with
// the interpreter lock released.
#include "arrow_import.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "arrow_checks.hpp"
#include "arrow_schema.hpp"
#include "cell_errors.hpp"
#include "cell_text.hpp"
#include "column_driver.hpp"

namespace columns {

namespace {

// Calls `structure`'s release callback. A producer's callback may run Python code, which must
// not see the exception that an error path has already set: that is put aside meanwhile.
template <class T>
void release_imported(T& structure) noexcept {
    if (structure.release == nullptr) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    structure.release(&structure);
    PyErr_Restore(type, value, traceback);
}

void raise_status(const Status& status) noexcept {
    switch (status.problem) {
        case Status::Problem::type:
            PyErr_SetString(PyExc_TypeError, status.message);
            break;
        case Status::Problem::memory:
            PyErr_SetString(PyExc_MemoryError, status.message);
            break;
        default:
            PyErr_SetString(PyExc_ValueError, status.message);
            break;
    }
}

// A schema or a stream taken over from a producer, released by this owner's destructor.
template <class T>
struct Imported {
    T structure{};
    Imported() noexcept = default;
    Imported(const Imported&) = delete;
    Imported& operator=(const Imported&) = delete;
    ~Imported() { release_imported(structure); }
};

// The interpreter lock released for a native conversion, and a checkpoint that takes it back
// for a moment to run the signal handlers: when one raises, the conversion stops with that
// exception set.
class UnlockedSection {
public:
    UnlockedSection() noexcept : saved_(PyEval_SaveThread()) {}
    UnlockedSection(const UnlockedSection&) = delete;
    UnlockedSection& operator=(const UnlockedSection&) = delete;
    ~UnlockedSection() { end(); }

    void end() noexcept {
        if (saved_ != nullptr) {
            PyEval_RestoreThread(saved_);
            saved_ = nullptr;
        }
    }

    Checkpoint checkpoint() noexcept { return {check_signals, this}; }

private:
    static bool check_signals(void* context) noexcept {
        auto& section = *static_cast<UnlockedSection*>(context);
        PyEval_RestoreThread(section.saved_);
        const bool proceed = PyErr_CheckSignals() == 0;
        section.saved_ = PyEval_SaveThread();
        return proceed;
    }

    PyThreadState* saved_;
};

// The arrays of a column, and what reading them needs.
class OwnedChunks {
public:
    OwnedChunks() noexcept = default;
    OwnedChunks(const OwnedChunks&) = delete;
    OwnedChunks& operator=(const OwnedChunks&) = delete;
    ~OwnedChunks() {
        for (std::int64_t i = 0; i < count_; ++i) {
            release_imported(arrays_[i]);
        }
        std::free(arrays_);
        delete[] readers_;
        delete[] entries_;
    }

    // A slot for one more array, released (release null); null when memory runs out.
    ArrowArray* add() noexcept {
        if (count_ == capacity_) {
            const std::int64_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
            void* grown =
                std::realloc(arrays_, static_cast<std::size_t>(capacity) * sizeof(ArrowArray));
            if (grown == nullptr) {
                return nullptr;
            }
            arrays_ = static_cast<ArrowArray*>(grown);
            capacity_ = capacity;
        }
        ArrowArray* slot = &arrays_[count_++];
        std::memset(slot, 0, sizeof *slot);
        return slot;
    }

    void drop_last() noexcept { --count_; }  // the last slot, left released

    // Checks every array and converts the column; null with an exception set on failure.
    ColumnStorage* convert(const ColumnType& type, const CellRules& rules,
                           unsigned threads) noexcept {
        readers_ = new (std::nothrow) ChunkReader[static_cast<std::size_t>(count_ + 1)];
        entries_ = new (std::nothrow) DictionaryValues[static_cast<std::size_t>(count_ + 1)];
        if (readers_ == nullptr || entries_ == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        std::int64_t total = 0;
        for (std::int64_t i = 0; i < count_; ++i) {
            const Status status = check_array(arrays_[i], type, readers_[i], entries_[i]);
            if (!status.ok()) {
                raise_status(status);
                return nullptr;
            }
            if (readers_[i].length > PY_SSIZE_T_MAX / 16 - total) {
                PyErr_SetString(PyExc_ValueError, "malformed Arrow column: too many cells in all");
                return nullptr;
            }
            total += readers_[i].length;
        }
        ColumnStorage* storage = new_storage(total, count_);
        if (storage == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        for (std::int64_t i = 0; i < count_; ++i) {
            storage->starts[i + 1] = storage->starts[i] + readers_[i].length;
        }
        // Every conversion runs with the interpreter lock released; between slices of a long
        // one the lock is taken back to look for signals, so that an interrupt stops it.
        UnlockedSection unlocked;
        Status status;
        for (std::int64_t i = 0; type.dictionary && i < count_ && status.ok(); ++i) {
            status = convert_dictionary(entries_[i], rules, threads, unlocked.checkpoint());
        }
        if (status.ok()) {
            ColumnFault fault;
            convert_column(readers_, storage->starts, count_, rules, threads, storage->values,
                           storage->validity, fault, unlocked.checkpoint());
            count_missing(*storage);
            if (fault.stopped) {
                status.problem = Status::Problem::stopped;
            } else if (fault.chunk >= 0) {
                status = fault_status(fault.fault, fault.chunk);
            }
        }
        unlocked.end();
        if (!status.ok()) {
            release(storage);
            if (status.problem != Status::Problem::stopped) {
                raise_status(status);  // a stop leaves the signal handler's exception set
            }
            return nullptr;
        }
        if (rules.raise_errors && storage->missing != 0 && !raise_unread(*storage)) {
            release(storage);
            return nullptr;
        }
        return storage;
    }

private:
    // Under errors="raise", after a conversion without fault: false with ValueError set when
    // a cell holds a text that gave no number.
    [[nodiscard]] bool raise_unread(const ColumnStorage& storage) const noexcept {
        for (std::int64_t i = 0; i < count_; ++i) {
            std::string_view text;
            const std::int64_t cell =
                first_unread_text(readers_[i], storage.validity, storage.starts[i], text);
            if (cell >= 0) {
                return raise_no_number(storage.starts[i] + cell, text);
            }
        }
        return true;
    }

    ArrowArray* arrays_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t capacity_ = 0;
    ChunkReader* readers_ = nullptr;
    DictionaryValues* entries_ = nullptr;
};

// Moves the structure out of a capsule of the PyCapsule interface, marking the capsule's copy
// released so that its destructor leaves it alone.
template <class T>
bool take_from_capsule(PyObject* capsule, const char* name, T& out) noexcept {
    if (PyCapsule_IsValid(capsule, name) == 0) {
        PyErr_Format(PyExc_ValueError,
                     "expected a PyCapsule named '%s' from the Arrow producer, got %R", name,
                     capsule);
        return false;
    }
    auto* structure = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
    if (structure == nullptr) {
        return false;
    }
    if (structure->release == nullptr) {
        PyErr_Format(PyExc_ValueError, "the %s capsule holds a released structure", name);
        return false;
    }
    std::memcpy(&out, structure, sizeof(T));
    structure->release = nullptr;
    return true;
}

bool stream_failed(ArrowArrayStream& stream, int code, const char* what) noexcept {
    const char* message =
        stream.get_last_error == nullptr ? nullptr : stream.get_last_error(&stream);
    PyErr_Format(PyExc_ValueError, "the Arrow stream failed to give its %s (error %d%s%.200s)",
                 what, code, message == nullptr ? "" : ": ", message == nullptr ? "" : message);
    return false;
}

}  // namespace

struct ArrowImport::Owned {
    Imported<ArrowSchema> schema;
    Imported<ArrowArrayStream> stream;
    OwnedChunks chunks;
};

ArrowImport::ArrowImport() noexcept : owned_(new (std::nothrow) Owned) {}

ArrowImport::~ArrowImport() { delete owned_; }

bool ArrowImport::take_array(PyObject* schema_capsule, PyObject* array_capsule) noexcept {
    if (owned_ == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    ArrowArray* array = owned_->chunks.add();
    if (array == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    // A capsule not taken over still releases its own structure.
    return take_from_capsule(schema_capsule, "arrow_schema", owned_->schema.structure) &&
           take_from_capsule(array_capsule, "arrow_array", *array);
}

bool ArrowImport::take_stream(PyObject* stream_capsule) noexcept {
    if (owned_ == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    if (!take_from_capsule(stream_capsule, "arrow_array_stream", owned_->stream.structure)) {
        return false;
    }
    from_stream_ = true;
    return true;
}

ColumnStorage* ArrowImport::convert(unsigned threads, const CellRules& rules) noexcept {
    if (from_stream_ && !read_stream_schema()) {
        return nullptr;
    }
    // A schema that cannot be read ends the import before any array of a stream is asked for.
    ColumnType type;
    const Status status = read_schema(owned_->schema.structure, type);
    if (!status.ok()) {
        raise_status(status);
        return nullptr;
    }
    if (from_stream_ && !read_stream_arrays()) {
        return nullptr;
    }
    return owned_->chunks.convert(type, rules, threads);
}

bool ArrowImport::read_stream_schema() noexcept {
    ArrowArrayStream& source = owned_->stream.structure;
    if (source.get_schema == nullptr || source.get_next == nullptr) {
        PyErr_SetString(PyExc_ValueError, "malformed Arrow stream: a callback is missing");
        return false;
    }
    const int code = source.get_schema(&source, &owned_->schema.structure);
    return code == 0 || stream_failed(source, code, "schema");
}

bool ArrowImport::read_stream_arrays() noexcept {
    ArrowArrayStream& source = owned_->stream.structure;
    for (;;) {
        ArrowArray* array = owned_->chunks.add();
        if (array == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        const int next = source.get_next(&source, array);
        if (next != 0) {
            owned_->chunks.drop_last();  // a failed call leaves nothing to release
            return stream_failed(source, next, "next array");
        }
        if (array->release == nullptr) {
            owned_->chunks.drop_last();  // the end of the stream
            return true;
        }
    }
}

}  // namespace columns
