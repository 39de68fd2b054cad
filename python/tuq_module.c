/* SPDX-License-Identifier: MIT */
/* The extension module tuq._tuq: libtuq's streams as Python objects, over its C interface only,
 * built for the stable ABI of Python 3.11 and later, so one build serves every such interpreter.
 * The coder always runs with the interpreter lock released; each object has a lock of its own
 * that every call on it holds, so one stream is driven by one thread at a time. */
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>
#include <string.h>
#include <tuq/tuq.h>

static PyObject* TuqError;
static PyObject* TuqEOFError;
static PyObject* CompressorType;
static PyObject* DecompressorType;

/* ---- Errors ---- */

/* Sets the exception of a negative status: TuqEOFError for data that ends before its stream
 * does, TuqError for the rest. The message is text, or the library's own without its line end,
 * and the exception's code is the status. Returns NULL, for the callers' convenience. */
static PyObject* raise_error(int status, const char* text) {
  if (status == TUQ_ERROR_MEMORY && PyErr_Occurred()) return NULL;
  PyObject* type = status == TUQ_ERROR_TRUNCATED ? TuqEOFError : TuqError;
  if (text == NULL) text = tuq_status_message(status);
  size_t length = strlen(text);
  while (length > 0 && text[length - 1] == '\n') length--;
  PyObject* message = PyUnicode_FromStringAndSize(text, (Py_ssize_t)length);
  if (message == NULL) return NULL;
  PyObject* error = PyObject_CallFunctionObjArgs(type, message, NULL);
  Py_DECREF(message);
  if (error == NULL) return NULL;
  PyObject* code = PyLong_FromLong(status);
  if (code != NULL && PyObject_SetAttrString(error, "code", code) == 0) {
    PyErr_SetObject(type, error);
  }
  Py_XDECREF(code);
  Py_DECREF(error);
  return NULL;
}

/* The error of a stream that could not be made: MemoryError when there was no memory for it. */
static PyObject* raise_create_error(int status) {
  if (status == TUQ_ERROR_MEMORY) return PyErr_NoMemory();
  return raise_error(status, NULL);
}

/* ---- Caps on what restoring may cost ---- */

/* A cap given by a caller: none, or a number of bytes, with the name of the argument that set
 * it, so that the message says which one to raise. */
typedef struct {
  const char* name;
  int set;
  unsigned long long bytes;
} Cap;

/* Reads a cap argument: None (or absent) for none, else an integer of 0 or more. */
static int cap_parse(PyObject* value, const char* name, Cap* cap) {
  cap->name = name;
  cap->set = 0;
  cap->bytes = 0;
  if (value == NULL || value == Py_None) return 0;
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be an integer or None", name);
    return -1;
  }
  unsigned long long bytes = PyLong_AsUnsignedLongLong(value);
  if (bytes == (unsigned long long)-1 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ValueError, "%s must be 0 or more", name);
    }
    return -1;
  }
  cap->set = 1;
  cap->bytes = bytes;
  return 0;
}

/* The caps that a restoring stream obeys. */
typedef struct {
  Cap model;
  Cap output;
} Caps;

static int caps_apply(const Caps* caps, tuq_stream* stream) {
  int status = TUQ_OK;
  if (caps->model.set) status = tuq_stream_set_max_model_bytes(stream, caps->model.bytes);
  if (status == TUQ_OK && caps->output.set) {
    status = tuq_stream_set_max_output(stream, caps->output.bytes);
  }
  return status;
}

/* An expander that obeys caps and, when concatenated is set, restores every stream of a
 * concatenation, else one stream, with the trailer after it checked when check is set; *stream is
 * null unless the answer is TUQ_OK. */
static int expander_create(tuq_stream** stream, const Caps* caps, int concatenated, int check) {
  int status = tuq_expander_create(stream);
  if (status == TUQ_OK) status = caps_apply(caps, *stream);
  if (status == TUQ_OK && concatenated) status = tuq_stream_set_concatenated(*stream, 1);
  if (status == TUQ_OK && check) status = tuq_stream_set_check_trailer(*stream, 1);
  if (status != TUQ_OK) {
    tuq_stream_free(*stream);
    *stream = NULL;
  }
  return status;
}

/* The error of a restoring stream: a cap that was hit is named with its value and how to pass
 * it. */
static PyObject* raise_restore_error(int status, const Caps* caps) {
  const Cap* cap = NULL;
  const char* what = NULL;
  if (status == TUQ_ERROR_MEMORY && caps->model.set) {
    cap = &caps->model;
    what = "The context model needs more than";
  } else if (status == TUQ_ERROR_OUTPUT_LIMIT && caps->output.set) {
    cap = &caps->output;
    what = "The restored data is longer than";
  }
  if (cap == NULL) return raise_error(status, NULL);
  char text[200];
  /* max_length, the older name of max_output, says "no cap" with -1. */
  const char* none = strcmp(cap->name, "max_length") == 0 ? "-1" : "None";
  PyOS_snprintf(text, sizeof text, "%s %s=%llu bytes: pass a larger %s, or %s for no cap", what,
                cap->name, cap->bytes, cap->name, none);
  return raise_error(status, text);
}

/* ---- Output: bytes that the coder writes, gathered until they go into one bytes object ---- */

enum { OUTPUT_INLINE = 16384 };

typedef struct {
  char* data; /* inline, or PyMem memory */
  Py_ssize_t size;
  Py_ssize_t used;
  Py_ssize_t limit; /* the most it may hold; PY_SSIZE_T_MAX for no limit */
  char inline_room[OUTPUT_INLINE];
} Output;

static int output_start(Output* out, Py_ssize_t size, Py_ssize_t limit) {
  if (size > limit) size = limit;
  out->used = 0;
  out->limit = limit;
  if (size <= OUTPUT_INLINE) {
    out->data = out->inline_room;
    out->size = limit < OUTPUT_INLINE ? limit : OUTPUT_INLINE;
    return 0;
  }
  out->data = PyMem_Malloc((size_t)size);
  out->size = size;
  if (out->data == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

static void output_drop(Output* out) {
  if (out->data != out->inline_room) PyMem_Free(out->data);
  out->data = NULL;
}

/* Doubles the room, up to the limit; REQUIRES: the output is full and below its limit. */
static int output_grow(Output* out) {
  Py_ssize_t grown = out->size <= out->limit / 2 ? out->size * 2 : out->limit;
  char* data;
  if (out->data == out->inline_room) {
    data = PyMem_Malloc((size_t)grown);
    if (data != NULL) memcpy(data, out->inline_room, (size_t)out->used);
  } else {
    data = PyMem_Realloc(out->data, (size_t)grown);
  }
  if (data == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  out->data = data;
  out->size = grown;
  return 0;
}

static tuq_out_buffer output_room(Output* out) {
  tuq_out_buffer room = {out->data + out->used, (size_t)(out->size - out->used), 0};
  return room;
}

static PyObject* output_finish(Output* out) {
  PyObject* bytes = PyBytes_FromStringAndSize(out->data, out->used);
  output_drop(out);
  return bytes;
}

/* Runs the stream without the interpreter lock. */
static int run_unlocked(tuq_stream* stream, tuq_in_buffer* in, tuq_out_buffer* out,
                        tuq_action action) {
  // No Python object may be touched between the two macros. The caller sees to it that the buffers
  // stay alive and that no other thread uses the stream: the methods hold the object's lock, and
  // the one-shot functions have a stream of their own.
  int status;
  Py_BEGIN_ALLOW_THREADS
  status = tuq_stream_run(stream, in, out, action);
  Py_END_ALLOW_THREADS
  return status;
}

/* Drives a compressor over in until it has taken all of it (TUQ_RUN) or until the stream has
 * ended (TUQ_FINISH), and answers everything it handed out. */
static PyObject* compress_into(tuq_stream* stream, tuq_in_buffer* in, tuq_action action,
                               Py_ssize_t size_hint) {
  Output out;
  if (output_start(&out, size_hint, PY_SSIZE_T_MAX) < 0) return NULL;
  for (;;) {
    if (out.used == out.size && output_grow(&out) < 0) goto error;
    tuq_out_buffer room = output_room(&out);
    int status = run_unlocked(stream, in, &room, action);
    out.used += (Py_ssize_t)room.pos;
    if (status < 0) {
      raise_error(status, NULL);
      goto error;
    }
    if (status == TUQ_STREAM_END) break;
    /* With room left over, a compressor has handed out all it can and waits for input. */
    if (action == TUQ_RUN && in->pos == in->size && room.pos < room.size) break;
  }
  return output_finish(&out);
error:
  output_drop(&out);
  return NULL;
}

/* A first guess of the compressed size: text shrinks to a third or less, and the output grows
 * when it does not. */
static Py_ssize_t compressed_hint(Py_ssize_t size) { return size / 2 + 64; }

/* The method that compresslevel (bz2's 1 to 9: 1 to 5 are the methods, 6 to 9 the best) or
 * method (1 to 5) names; neither given is level 9. Returns 0, or -1 with an exception set. */
static int method_of(PyObject* compresslevel, PyObject* method_arg, int* method) {
  if (compresslevel != NULL && compresslevel != Py_None && method_arg != NULL &&
      method_arg != Py_None) {
    PyErr_SetString(PyExc_TypeError, "give compresslevel or method, not both");
    return -1;
  }
  if (method_arg != NULL && method_arg != Py_None) {
    long value = PyLong_AsLong(method_arg);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (value < TUQ_METHOD_FASTEST || value > TUQ_METHOD_BEST) {
      PyErr_Format(PyExc_ValueError, "method must be between %d and %d", TUQ_METHOD_FASTEST,
                   TUQ_METHOD_BEST);
      return -1;
    }
    *method = (int)value;
    return 0;
  }
  long level = 9;
  if (compresslevel != NULL && compresslevel != Py_None) {
    level = PyLong_AsLong(compresslevel);
    if (level == -1 && PyErr_Occurred()) return -1;
  }
  if (level < 1 || level > 9) {
    PyErr_SetString(PyExc_ValueError, "compresslevel must be between 1 and 9");
    return -1;
  }
  *method = level < TUQ_METHOD_BEST ? (int)level : TUQ_METHOD_BEST;
  return 0;
}

/* Takes the object's lock, letting other threads run while it waits. */
static void lock_take(PyThread_type_lock lock) {
  if (!PyThread_acquire_lock(lock, 0)) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(lock, 1);
    Py_END_ALLOW_THREADS
  }
}

static PyObject* not_initialised(PyObject* self) {
  const int compressor = PyObject_TypeCheck(self, (PyTypeObject*)CompressorType);
  PyErr_Format(PyExc_ValueError, "this %s was made without __init__, which sets up its stream",
               compressor ? "TuqCompressor" : "TuqDecompressor");
  return NULL;
}

/* Allocates an object of type with its lock, which lives as long as the object does, so that
 * __init__ and every call can take it. */
static PyObject* object_new(PyTypeObject* type, size_t lock_offset) {
  allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
  PyObject* self = alloc(type, 0);
  if (self == NULL) return NULL;
  PyThread_type_lock lock = PyThread_allocate_lock();
  if (lock == NULL) {
    Py_DECREF(self);
    PyErr_SetString(PyExc_MemoryError, "no memory for the object's lock");
    return NULL;
  }
  memcpy((char*)self + lock_offset, &lock, sizeof lock);
  return self;
}

static void object_free(PyObject* self, PyThread_type_lock lock) {
  if (lock != NULL) PyThread_free_lock(lock);
  PyTypeObject* type = Py_TYPE(self);
  freefunc free_object = (freefunc)PyType_GetSlot(type, Py_tp_free);
  free_object(self);
  Py_DECREF(type);
}

static PyObject* refuse_pickle(PyObject* self, PyObject* Py_UNUSED(ignored)) {
  PyObject* name = PyObject_GetAttrString((PyObject*)Py_TYPE(self), "__qualname__");
  if (name != NULL) {
    PyErr_Format(PyExc_TypeError, "cannot pickle '%U' object", name);
    Py_DECREF(name);
  }
  return NULL;
}

/* ---- TuqCompressor ---- */

typedef struct {
  PyObject_HEAD
  PyThread_type_lock lock;
  tuq_stream* stream;
  int flushed;
} Compressor;

static PyObject* Compressor_new(PyTypeObject* type, PyObject* Py_UNUSED(args),
                                PyObject* Py_UNUSED(kwargs)) {
  return object_new(type, offsetof(Compressor, lock));
}

/* A compressor for method, closing its stream with a trailer when check is set. */
static int compressor_create(tuq_stream** stream, int method, int check) {
  *stream = NULL;
  int status = tuq_compressor_create(stream, method);
  if (status == TUQ_OK && check) status = tuq_stream_set_checksum(*stream, 1);
  if (status != TUQ_OK) {
    tuq_stream_free(*stream);
    *stream = NULL;
  }
  return status;
}

static int Compressor_init(Compressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"compresslevel", "method", "check", NULL};
  PyObject* compresslevel = NULL;
  PyObject* method_arg = NULL;
  int check = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$Op:TuqCompressor", keywords, &compresslevel,
                                   &method_arg, &check)) {
    return -1;
  }
  int method = TUQ_METHOD_BEST;
  if (method_of(compresslevel, method_arg, &method) < 0) return -1;
  tuq_stream* stream = NULL;
  int status = compressor_create(&stream, method, check);
  if (status != TUQ_OK) {
    raise_create_error(status);
    return -1;
  }
  /* A call running on another thread holds the lock: the stream it uses goes only after it. */
  lock_take(self->lock);
  tuq_stream* old = self->stream;
  self->stream = stream;
  self->flushed = 0;
  PyThread_release_lock(self->lock);
  tuq_stream_free(old);
  return 0;
}

static void Compressor_dealloc(Compressor* self) {
  tuq_stream_free(self->stream);
  object_free((PyObject*)self, self->lock);
}

PyDoc_STRVAR(Compressor_compress_doc,
             "compress($self, data, /)\n--\n\n"
             "Hand data (bytes or any buffer) to the stream.\n\n"
             "Returns the compressed bytes that are ready, often b'' for small data: the\n"
             "coder keeps what it has not settled yet, which later calls and flush()\n"
             "hand out.");

static PyObject* Compressor_compress(Compressor* self, PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
  PyObject* result = NULL;
  lock_take(self->lock);
  if (self->stream == NULL) {
    not_initialised((PyObject*)self);
  } else if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "compress() after flush(): the stream has ended");
  } else {
    tuq_in_buffer in = {data.buf, (size_t)data.len, 0};
    result = compress_into(self->stream, &in, TUQ_RUN, compressed_hint(data.len) / 2);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(Compressor_flush_doc,
             "flush($self, /)\n--\n\n"
             "End the stream and return the compressed bytes still held back, the\n"
             "stream's end included. No call may follow on this object except __init__,\n"
             "which starts a new stream.");

static PyObject* Compressor_flush(Compressor* self, PyObject* Py_UNUSED(ignored)) {
  PyObject* result = NULL;
  lock_take(self->lock);
  if (self->stream == NULL) {
    not_initialised((PyObject*)self);
  } else if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "flush() called twice: the stream has ended");
  } else {
    self->flushed = 1;
    tuq_in_buffer in = {NULL, 0, 0};
    result = compress_into(self->stream, &in, TUQ_FINISH, 64);
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyMethodDef Compressor_methods[] = {
    {"compress", (PyCFunction)Compressor_compress, METH_O, Compressor_compress_doc},
    {"flush", (PyCFunction)Compressor_flush, METH_NOARGS, Compressor_flush_doc},
    {"__reduce__", (PyCFunction)refuse_pickle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(Compressor_doc,
             "TuqCompressor(compresslevel=9, *, method=None, check=True)\n--\n\n"
             "A compression stream that takes its data in pieces.\n\n"
             "compresslevel is 1 to 9 as in bz2: 1 to 5 pick the methods 1 to 5, and 6 to 9\n"
             "the best one, 5. method=1 to 5 names the method itself: contexts of up to\n"
             "method - 1 bytes, as the tuq program's options -m1 to -m5.\n\n"
             "check=True closes the stream with a trailer of 32 bytes (the restored size\n"
             "and a checksum), by which decompress() and TuqFile tell damaged data; tuqx\n"
             "ignores it. With check=False the pieces that compress() and flush() return,\n"
             "joined, are exactly the file that `tuq IN OUT -mMETHOD` writes, whatever the\n"
             "sizes of the pieces given. compress() does the same for data all at hand.");

/* One slot a line, which the formatter would pack two to a line. */
// clang-format off
static PyType_Slot Compressor_slots[] = {
    {Py_tp_new, Compressor_new},
    {Py_tp_init, Compressor_init},
    {Py_tp_dealloc, Compressor_dealloc},
    {Py_tp_methods, Compressor_methods},
    {Py_tp_doc, (void*)Compressor_doc},
    {0, NULL}};
// clang-format on

static PyType_Spec Compressor_spec = {"tuq.TuqCompressor", sizeof(Compressor), 0,
                                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, Compressor_slots};

/* ---- TuqDecompressor ---- */

typedef struct {
  PyObject_HEAD
  PyThread_type_lock lock;
  tuq_stream* stream;
  Caps caps;
  /* Input given by the caller that the stream has not taken yet: input_used bytes from
   * input_start on, in a block of input_size bytes at input. */
  char* input;
  size_t input_size;
  size_t input_start;
  size_t input_used;
  char eof;
  char needs_input;
  char final;
  int failure; /* an error met after restored bytes that were returned; raised at the next call */
  PyObject* unused_data;
} Decompressor;

static PyObject* Decompressor_new(PyTypeObject* type, PyObject* Py_UNUSED(args),
                                  PyObject* Py_UNUSED(kwargs)) {
  return object_new(type, offsetof(Decompressor, lock));
}

static int Decompressor_init(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"max_model_bytes", "max_output", "concatenated", "check", NULL};
  PyObject* model_arg = NULL;
  PyObject* output_arg = NULL;
  int concatenated = 0;
  int check = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOpp:TuqDecompressor", keywords, &model_arg,
                                   &output_arg, &concatenated, &check)) {
    return -1;
  }
  if (concatenated && !check) {
    PyErr_SetString(PyExc_ValueError,
                    "concatenated=True checks every trailer: check=False is "
                    "for one stream alone");
    return -1;
  }
  Caps caps;
  if (cap_parse(model_arg, "max_model_bytes", &caps.model) < 0 ||
      cap_parse(output_arg, "max_output", &caps.output) < 0) {
    return -1;
  }
  PyObject* empty = PyBytes_FromStringAndSize(NULL, 0);
  if (empty == NULL) return -1;
  tuq_stream* stream = NULL;
  int status = expander_create(&stream, &caps, concatenated, check);
  if (status != TUQ_OK) {
    Py_DECREF(empty);
    raise_create_error(status);
    return -1;
  }
  /* A call running on another thread holds the lock: what it uses goes only after it. */
  lock_take(self->lock);
  tuq_stream* old_stream = self->stream;
  char* old_input = self->input;
  PyObject* old_unused = self->unused_data;
  self->stream = stream;
  self->caps = caps;
  self->input = NULL;
  self->input_size = self->input_start = self->input_used = 0;
  self->eof = 0;
  self->needs_input = 1;
  self->final = 0;
  self->failure = TUQ_OK;
  self->unused_data = empty;
  PyThread_release_lock(self->lock);
  tuq_stream_free(old_stream);
  PyMem_Free(old_input);
  Py_XDECREF(old_unused);
  return 0;
}

static void Decompressor_dealloc(Decompressor* self) {
  tuq_stream_free(self->stream);
  PyMem_Free(self->input);
  Py_XDECREF(self->unused_data);
  object_free((PyObject*)self, self->lock);
}

/* Adds length bytes at data to the input that the stream has not taken yet. */
static int keep_input(Decompressor* self, const char* data, size_t length) {
  // Three cases, shown for a room of 10 with 3 bytes kept from position 6. One more byte fits
  // behind them. Five do not, but 10 - 3 = 7 are free in all, so the kept bytes move to the front.
  // Eight need a new block of 3 + 8 = 11.
  if (self->input_size - self->input_start - self->input_used < length) {
    if (self->input_size - self->input_used >= length) {
      // The old and the new place can overlap, which memcpy does not allow.
      memmove(self->input, self->input + self->input_start, self->input_used);
    } else {
      size_t size = self->input_used + length;
      char* grown = PyMem_Malloc(size);
      if (grown == NULL) {
        PyErr_NoMemory();
        return -1;
      }
      if (self->input_used > 0) memcpy(grown, self->input + self->input_start, self->input_used);
      // The old block is freed once its bytes have been copied; if the allocation fails, the kept
      // input is untouched.
      PyMem_Free(self->input);
      self->input = grown;
      self->input_size = size;
    }
    self->input_start = 0;
  }
  // The test also covers the first call with empty data, when input is still NULL.
  if (length > 0) memcpy(self->input + self->input_start + self->input_used, data, length);
  self->input_used += length;
  return 0;
}

/* A first guess of the restored size; text grows threefold or more. */
static Py_ssize_t restored_hint(Py_ssize_t size) {
  // 1000 bytes of input give a room of 12192. The comparison keeps size * 4 + 8192 from
  // overflowing; output_start then cuts the result to the caller's limit.
  return size < PY_SSIZE_T_MAX / 4 - 8192 ? size * 4 + 8192 : PY_SSIZE_T_MAX;
}

/* The stream has failed: no input helps any more, and every later call raises the error. */
static PyObject* decompressor_fail(Decompressor* self, int status) {
  self->failure = status;
  self->needs_input = 0;
  return raise_restore_error(status, &self->caps);
}

/* The work of decompress(), with the object's lock held. */
static PyObject* decompress_locked(Decompressor* self, const Py_buffer* data,
                                   Py_ssize_t max_length) {
  if (self->eof) {
    PyErr_SetString(PyExc_EOFError, "the stream has ended: its data is all restored");
    return NULL;
  }
  if (self->failure != TUQ_OK) return decompressor_fail(self, self->failure);
  /* With no input kept from before, the stream reads the caller's buffer itself. */
  tuq_in_buffer in;
  const int kept = self->input_used > 0;
  if (kept) {
    if (keep_input(self, data->buf, (size_t)data->len) < 0) return NULL;
    in.src = self->input + self->input_start;
    in.size = self->input_used;
  } else {
    in.src = data->buf;
    in.size = (size_t)data->len;
  }
  in.pos = 0;

  const Py_ssize_t limit = max_length < 0 ? PY_SSIZE_T_MAX : max_length;
  const tuq_action action = self->final ? TUQ_FINISH : TUQ_RUN;
  Output out;
  if (output_start(&out, restored_hint((Py_ssize_t)in.size), limit) < 0) return NULL;
  int full = 0;
  int failure = TUQ_OK;
  for (;;) {
    if (out.used == out.size) {
      if (out.used == limit) {
        full = 1;
        break;
      }
      if (output_grow(&out) < 0) goto error;
    }
    tuq_out_buffer room = output_room(&out);
    int status = run_unlocked(self->stream, &in, &room, action);
    out.used += (Py_ssize_t)room.pos;
    if (status < 0) {
      failure = status;
      break;
    }
    if (status == TUQ_STREAM_END) {
      self->eof = 1;
      break;
    }
    if (in.pos == in.size && room.pos < room.size) break;
  }

  const char* left = (const char*)in.src + in.pos;
  const size_t left_size = in.size - in.pos;
  if (failure != TUQ_OK) {
    /* What was restored before the error is handed out first; the error comes next time. */
    self->input_used = 0;
    if (out.used == 0) {
      output_drop(&out);
      return decompressor_fail(self, failure);
    }
    self->failure = failure;
    self->needs_input = 0;
  } else if (self->eof) {
    self->needs_input = 0;
    if (left_size > 0) {
      PyObject* unused = PyBytes_FromStringAndSize(left, (Py_ssize_t)left_size);
      if (unused == NULL) goto error;
      PyObject* old = self->unused_data;
      self->unused_data = unused;
      Py_XDECREF(old);
    }
    self->input_used = 0;
  } else if (left_size == 0) {
    /* With the output full, the stream may hold more to hand out before it needs input. */
    self->needs_input = !full && !self->final;
    self->input_used = 0;
    self->input_start = 0;
  } else {
    self->needs_input = 0;
    if (kept) {
      self->input_start += in.pos;
      self->input_used = left_size;
    } else if (keep_input(self, left, left_size) < 0) {
      goto error;
    }
  }
  return output_finish(&out);
error:
  output_drop(&out);
  return NULL;
}

PyDoc_STRVAR(Decompressor_decompress_doc,
             "decompress($self, /, data, max_length=-1, *, final=False)\n--\n\n"
             "Hand the next compressed bytes to the stream; returns the bytes restored.\n\n"
             "max_length, when 0 or more, is the most that one call returns. A call that\n"
             "stops there leaves needs_input False when more restored bytes are due:\n"
             "then call again with b''. needs_input is True once all input given so far\n"
             "has been restored and returned.\n\n"
             "The stream ends after the trailer that closes it, which is checked; a\n"
             "stream without one ends once a byte after it, or final=True, shows that\n"
             "none follows (with check=False: at its end symbol). Then eof turns True,\n"
             "what followed in the input is kept in unused_data, and any further call\n"
             "raises EOFError.\n\n"
             "final=True says that data holds the last of the input, so a stream that\n"
             "stops short raises TuqEOFError, and one cut only by its last byte, which the\n"
             "decoder never reads, ends as tuqx ends it. It holds for later calls too.\n\n"
             "A TuqError (and TuqEOFError) comes after the bytes restored before it: a\n"
             "call that returns restored bytes leaves it to the next call.");

static PyObject* Decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", "final", NULL};
  Py_buffer data;
  Py_ssize_t max_length = -1;
  int final = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n$p:decompress", keywords, &data, &max_length,
                                   &final)) {
    return NULL;
  }
  PyObject* result = NULL;
  lock_take(self->lock);
  if (self->stream == NULL) {
    not_initialised((PyObject*)self);
  } else {
    if (final) self->final = 1;
    result = decompress_locked(self, &data, max_length);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return result;
}

static int decompressor_ready(Decompressor* self) {
  if (self->stream != NULL) return 1;
  not_initialised((PyObject*)self);
  return 0;
}

static PyObject* Decompressor_eof(Decompressor* self, void* Py_UNUSED(closure)) {
  if (!decompressor_ready(self)) return NULL;
  return PyBool_FromLong(self->eof);
}

static PyObject* Decompressor_needs_input(Decompressor* self, void* Py_UNUSED(closure)) {
  if (!decompressor_ready(self)) return NULL;
  return PyBool_FromLong(self->needs_input);
}

static PyObject* Decompressor_unused_data(Decompressor* self, void* Py_UNUSED(closure)) {
  if (!decompressor_ready(self)) return NULL;
  Py_INCREF(self->unused_data);
  return self->unused_data;
}

static PyObject* Decompressor_method(Decompressor* self, void* Py_UNUSED(closure)) {
  if (!decompressor_ready(self)) return NULL;
  int method = 0;
  lock_take(self->lock);
  tuq_stream_method(self->stream, &method);
  PyThread_release_lock(self->lock);
  return PyLong_FromLong(method);
}

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))Decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS, Decompressor_decompress_doc},
    {"__reduce__", (PyCFunction)refuse_pickle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef Decompressor_getset[] = {
    {"eof", (getter)Decompressor_eof, NULL, "True once the stream's end symbol has been read.",
     NULL},
    {"unused_data", (getter)Decompressor_unused_data, NULL,
     "The input that followed the end of the stream (b'' until then).", NULL},
    {"needs_input", (getter)Decompressor_needs_input, NULL,
     "True when the stream has handed out all it can and waits for more input.", NULL},
    {"method", (getter)Decompressor_method, NULL,
     "The method 1 to 5 of the stream once its first byte has been read, else 0.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

PyDoc_STRVAR(Decompressor_doc,
             "TuqDecompressor(*, max_model_bytes=None, max_output=None, concatenated=False,\n"
             "                check=True)\n"
             "--\n\n"
             "A restoring stream that takes compressed data in pieces.\n\n"
             "By default it restores one compressed stream, whose first byte names its\n"
             "method, checks the trailer that closes it (ERROR_CHECKSUM, ERROR_DAMAGED),\n"
             "and keeps the bytes after them in unused_data, so that a loop of new\n"
             "objects over unused_data restores a concatenation with every trailer\n"
             "checked. A trailer is told by its first byte right after the stream.\n"
             "check=False restores the stream alone, as tuqx does: a trailer is left in\n"
             "unused_data unchecked. concatenated=True restores every stream of a\n"
             "concatenation and checks their trailers, as decompress() does; bytes after\n"
             "the last stream that begin none are ignored, and the end comes with the call\n"
             "that passes final=True.\n\n"
             "For untrusted data, max_model_bytes caps the memory of the context model and\n"
             "max_output the restored bytes in all; passing either raises TuqError\n"
             "(ERROR_MEMORY, ERROR_OUTPUT_LIMIT).");

// clang-format off
static PyType_Slot Decompressor_slots[] = {
    {Py_tp_new, Decompressor_new},
    {Py_tp_init, Decompressor_init},
    {Py_tp_dealloc, Decompressor_dealloc},
    {Py_tp_methods, Decompressor_methods},
    {Py_tp_getset, Decompressor_getset},
    {Py_tp_doc, (void*)Decompressor_doc},
    {0, NULL}};
// clang-format on

static PyType_Spec Decompressor_spec = {"tuq.TuqDecompressor", sizeof(Decompressor), 0,
                                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                                        Decompressor_slots};

/* ---- One-shot functions ---- */

PyDoc_STRVAR(compress_doc,
             "compress($module, /, data, compresslevel=9, *, method=None, check=True)\n--\n\n"
             "Compress data (bytes or any buffer) whole; returns the compressed file.\n\n"
             "compresslevel is 1 to 9 as in bz2: 1 to 5 pick the methods 1 to 5, and 6 to 9\n"
             "the best one, 5. method=1 to 5 names the method itself. check=True closes\n"
             "the stream with a trailer of 32 bytes (the restored size and a checksum) by\n"
             "which decompress() tells damaged data; with check=False the bytes are exactly\n"
             "those of `tuq IN OUT -mMETHOD`. TuqCompressor takes data in pieces.");

static PyObject* module_compress(PyObject* Py_UNUSED(module), PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "compresslevel", "method", "check", NULL};
  Py_buffer data;
  PyObject* compresslevel = NULL;
  PyObject* method_arg = NULL;
  int check = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|O$Op:compress", keywords, &data,
                                   &compresslevel, &method_arg, &check)) {
    return NULL;
  }
  PyObject* result = NULL;
  int method = TUQ_METHOD_BEST;
  if (method_of(compresslevel, method_arg, &method) == 0) {
    tuq_stream* stream = NULL;
    int status = compressor_create(&stream, method, check);
    if (status == TUQ_OK) {
      tuq_in_buffer in = {data.buf, (size_t)data.len, 0};
      result = compress_into(stream, &in, TUQ_FINISH, compressed_hint(data.len));
    } else {
      raise_create_error(status);
    }
    tuq_stream_free(stream);
  }
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(decompress_doc,
             "decompress($module, /, data, max_length=-1, *, max_model_bytes=None,\n"
             "           max_output=None)\n--\n\n"
             "Restore a whole compressed file; returns the restored bytes.\n\n"
             "data holds one compressed stream or several one after another, each with or\n"
             "without its trailer, and the result is their restored bytes joined; bytes\n"
             "after the last stream that begin none are ignored. A stream cut short\n"
             "raises TuqEOFError; one that cannot be decoded, or that differs from its\n"
             "trailer, raises TuqError (ERROR_DAMAGED, ERROR_CHECKSUM). For untrusted\n"
             "data, max_output caps the restored bytes (ERROR_OUTPUT_LIMIT; max_length is\n"
             "its older name) and max_model_bytes the memory of the context model\n"
             "(ERROR_MEMORY).\n"
             "TuqDecompressor takes data in pieces.");

static PyObject* module_decompress(PyObject* Py_UNUSED(module), PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", "max_model_bytes", "max_output", NULL};
  Py_buffer data;
  Py_ssize_t max_length = -1;
  PyObject* model_arg = NULL;
  PyObject* output_arg = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n$OO:decompress", keywords, &data, &max_length,
                                   &model_arg, &output_arg)) {
    return NULL;
  }
  PyObject* result = NULL;
  tuq_stream* stream = NULL;
  Caps caps;
  if (cap_parse(model_arg, "max_model_bytes", &caps.model) < 0 ||
      cap_parse(output_arg, "max_output", &caps.output) < 0) {
    goto done;
  }
  if (max_length >= 0) {
    if (caps.output.set) {
      PyErr_SetString(PyExc_TypeError, "max_length is max_output's older name: give one");
      goto done;
    }
    caps.output.name = "max_length";
    caps.output.set = 1;
    caps.output.bytes = (unsigned long long)max_length;
  }
  int status = expander_create(&stream, &caps, 1, 1);
  if (status != TUQ_OK) {
    raise_create_error(status);
    goto done;
  }
  /* One byte of room past the cap, so that the stream itself tells data that passes it. */
  Py_ssize_t limit = PY_SSIZE_T_MAX;
  if (caps.output.set && caps.output.bytes < (unsigned long long)PY_SSIZE_T_MAX) {
    limit = (Py_ssize_t)caps.output.bytes + 1;
  }
  Output out;
  if (output_start(&out, restored_hint(data.len), limit) < 0) goto done;
  tuq_in_buffer in = {data.buf, (size_t)data.len, 0};
  for (;;) {
    if (out.used == out.size && output_grow(&out) < 0) break;
    tuq_out_buffer room = output_room(&out);
    status = run_unlocked(stream, &in, &room, TUQ_FINISH);
    out.used += (Py_ssize_t)room.pos;
    if (status < 0) {
      raise_restore_error(status, &caps);
      break;
    }
    if (status == TUQ_STREAM_END) {
      /* The model goes before the bytes object is made, so the two never coexist. */
      tuq_stream_free(stream);
      stream = NULL;
      result = output_finish(&out);
      break;
    }
  }
  if (out.data != NULL) output_drop(&out);
done:
  tuq_stream_free(stream);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(header_method_doc,
             "header_method($module, data, /)\n--\n\n"
             "The method 1 to 5 that a compressed file beginning with data uses. Raises\n"
             "TuqError (ERROR_NOT_COMPRESSED) when data is empty or its first byte names\n"
             "no method.");

static PyObject* module_header_method(PyObject* Py_UNUSED(module), PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
  int method = 0;
  int status = tuq_header_method(data.buf, (size_t)data.len, &method);
  PyBuffer_Release(&data);
  if (status < 0) return raise_error(status, NULL);
  return PyLong_FromLong(method);
}

// The cast through void (*)(void) keeps compilers from warning about the three-argument functions
// that METH_KEYWORDS calls for.
static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))module_compress, METH_VARARGS | METH_KEYWORDS,
     compress_doc},
    {"decompress", (PyCFunction)(void (*)(void))module_decompress, METH_VARARGS | METH_KEYWORDS,
     decompress_doc},
    {"header_method", (PyCFunction)module_header_method, METH_O, header_method_doc},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(module_doc,
             "The streams of the tuq library as the types and functions that the package\n"
             "tuq presents.");

// clang-format off
static struct PyModuleDef tuq_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "tuq._tuq",
    .m_doc = module_doc,
    .m_size = -1,
    .m_methods = module_methods,
};
// clang-format on

PyDoc_STRVAR(TuqError_doc,
             "An error of the tuq library: code is its status, one of the ERROR_\n"
             "constants, and str() gives its message.");
PyDoc_STRVAR(TuqEOFError_doc,
             "The compressed data ends before the end of its stream (code\n"
             "ERROR_TRUNCATED): a TuqError and an EOFError.");

static int add_constants(PyObject* module) {
  static const struct {
    const char* name;
    long value;
  } constants[] = {
      {"METHOD_FASTEST", TUQ_METHOD_FASTEST},
      {"METHOD_BEST", TUQ_METHOD_BEST},
      {"ERROR_TRUNCATED", TUQ_ERROR_TRUNCATED},
      {"ERROR_IO", TUQ_ERROR_IO},
      {"ERROR_DAMAGED", TUQ_ERROR_DAMAGED},
      {"ERROR_MEMORY", TUQ_ERROR_MEMORY},
      {"ERROR_OUTPUT_LIMIT", TUQ_ERROR_OUTPUT_LIMIT},
      {"ERROR_COMPRESSED_LIMIT", TUQ_ERROR_COMPRESSED_LIMIT},
      {"ERROR_NOT_COMPRESSED", TUQ_ERROR_NOT_COMPRESSED},
      {"ERROR_NO_FILE", TUQ_ERROR_NO_FILE},
      {"ERROR_SAME_FILE", TUQ_ERROR_SAME_FILE},
      {"ERROR_INVALID_ARGUMENT", TUQ_ERROR_INVALID_ARGUMENT},
      {"ERROR_CHECKSUM", TUQ_ERROR_CHECKSUM},
      {"TRAILER_SIZE", TUQ_TRAILER_SIZE},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++) {
    if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) return -1;
  }
  return PyModule_AddStringConstant(module, "LIBRARY_VERSION", tuq_version_string());
}

/* The module's one entry point, which Python finds by its name. */
PyMODINIT_FUNC PyInit__tuq(void);

PyMODINIT_FUNC PyInit__tuq(void) {
  /* Linked against the shared library, the module needs the version it was built for. */
  if (tuq_version_number() != TUQ_VERSION_NUMBER) {
    PyErr_Format(PyExc_ImportError, "tuq._tuq was built for libtuq %s but loaded libtuq %s",
                 TUQ_VERSION_STRING, tuq_version_string());
    return NULL;
  }
  PyObject* module = PyModule_Create(&tuq_module);
  if (module == NULL) return NULL;
  CompressorType = PyType_FromSpec(&Compressor_spec);
  if (CompressorType == NULL) goto error;
  DecompressorType = PyType_FromSpec(&Decompressor_spec);
  if (DecompressorType == NULL) goto error;

  PyObject* attributes = Py_BuildValue("{s:O}", "code", Py_None);
  if (attributes == NULL) goto error;
  TuqError = PyErr_NewExceptionWithDoc("tuq.TuqError", TuqError_doc, PyExc_Exception, attributes);
  Py_DECREF(attributes);
  if (TuqError == NULL) goto error;
  PyObject* bases = PyTuple_Pack(2, TuqError, PyExc_EOFError);
  if (bases == NULL) goto error;
  TuqEOFError = PyErr_NewExceptionWithDoc("tuq.TuqEOFError", TuqEOFError_doc, bases, NULL);
  Py_DECREF(bases);
  if (TuqEOFError == NULL) goto error;
  if (PyModule_AddObjectRef(module, "TuqError", TuqError) < 0 ||
      PyModule_AddObjectRef(module, "TuqEOFError", TuqEOFError) < 0 ||
      PyModule_AddObjectRef(module, "TuqCompressor", CompressorType) < 0 ||
      PyModule_AddObjectRef(module, "TuqDecompressor", DecompressorType) < 0 ||
      add_constants(module) < 0) {
    goto error;
  }
  return module;
error:
  Py_DECREF(module);
  return NULL;
}
