/* SPDX-License-Identifier: MIT */
/* The extension module tuq._tuq: the C interface of libtuq.so.1 as Python objects in the manner of
 * _bz2 and _lzma. Every run of the coder happens with the global interpreter lock released, so
 * threads compress and restore in parallel; each object holds a lock of its own, so that two
 * threads never drive one stream at the same time. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>
#include <structmember.h>
#include <tuq/tuq.h>

/* The library must be the version that the module was built for. */
#define TUQ_MODULE_LIBRARY_VERSION TUQ_VERSION_NUMBER

static PyObject* TuqError;
static PyObject* TuqEOFError;

/* Raises the error of a negative status: TuqEOFError for data that ends before its end, TuqError
 * for the others, with code and the library's message (without its line end). */
static void raise_status(int status) {
  if (status == TUQ_ERROR_MEMORY && PyErr_Occurred()) return;
  PyObject* type = status == TUQ_ERROR_TRUNCATED ? TuqEOFError : TuqError;
  const char* text = tuq_status_message(status);
  size_t length = strlen(text);
  while (length > 0 && text[length - 1] == '\n') length--;
  PyObject* message = PyUnicode_FromStringAndSize(text, (Py_ssize_t)length);
  if (message == NULL) return;
  PyObject* error = PyObject_CallOneArg(type, message);
  Py_DECREF(message);
  if (error == NULL) return;
  PyObject* code = PyLong_FromLong(status);
  if (code == NULL || PyObject_SetAttrString(error, "code", code) < 0) {
    Py_XDECREF(code);
    Py_DECREF(error);
    return;
  }
  Py_DECREF(code);
  PyErr_SetObject(type, error);
  Py_DECREF(error);
}

/* Returns -1 with MemoryError set when a stream cannot be made, or the error of its status. */
static int check_create(int status) {
  if (status == TUQ_OK) return 0;
  if (status == TUQ_ERROR_MEMORY) {
    PyErr_NoMemory();
  } else {
    raise_status(status);
  }
  return -1;
}

/* ---- Output: a bytes object that grows while the coder fills it ---- */

typedef struct {
  PyObject* bytes;
  Py_ssize_t used;
  Py_ssize_t limit; /* the most it may hold; PY_SSIZE_T_MAX for no limit */
} Output;

static int output_start(Output* out, Py_ssize_t size, Py_ssize_t limit) {
  if (size > limit) size = limit;
  out->bytes = PyBytes_FromStringAndSize(NULL, size);
  out->used = 0;
  out->limit = limit;
  return out->bytes == NULL ? -1 : 0;
}

static Py_ssize_t output_size(const Output* out) { return PyBytes_GET_SIZE(out->bytes); }

/* Doubles the room, up to the limit; REQUIRES: the output is full and below its limit. */
static int output_grow(Output* out) {
  Py_ssize_t size = output_size(out);
  Py_ssize_t grown = size <= out->limit / 2 ? size * 2 : out->limit;
  if (grown < 64) grown = out->limit < 64 ? out->limit : 64;
  return _PyBytes_Resize(&out->bytes, grown);
}

static tuq_out_buffer output_room(Output* out) {
  tuq_out_buffer room = {PyBytes_AS_STRING(out->bytes) + out->used, output_size(out) - out->used,
                         0};
  return room;
}

static PyObject* output_finish(Output* out) {
  if (out->used != output_size(out) && _PyBytes_Resize(&out->bytes, out->used) < 0) return NULL;
  PyObject* bytes = out->bytes;
  out->bytes = NULL;
  return bytes;
}

static void output_drop(Output* out) { Py_CLEAR(out->bytes); }

/* Runs the stream without the interpreter lock. */
static int run_unlocked(tuq_stream* stream, tuq_in_buffer* in, tuq_out_buffer* out,
                        tuq_action action) {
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
    if (out.used == output_size(&out) && output_grow(&out) < 0) goto error;
    tuq_out_buffer room = output_room(&out);
    int status = run_unlocked(stream, in, &room, action);
    out.used += (Py_ssize_t)room.pos;
    if (status < 0) {
      raise_status(status);
      goto error;
    }
    if (status == TUQ_STREAM_END) break;
    /* A compressor hands out all it can while there is room: with room left, it waits for
     * input. */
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

static int method_valid(int method) {
  if (method < TUQ_METHOD_FASTEST || method > TUQ_METHOD_BEST) {
    PyErr_Format(PyExc_ValueError, "method must be between %d and %d", TUQ_METHOD_FASTEST,
                 TUQ_METHOD_BEST);
    return 0;
  }
  return 1;
}

#define ACQUIRE_LOCK(obj)                         \
  do {                                            \
    if (!PyThread_acquire_lock((obj)->lock, 0)) { \
      Py_BEGIN_ALLOW_THREADS                      \
      PyThread_acquire_lock((obj)->lock, 1);      \
      Py_END_ALLOW_THREADS                        \
    }                                             \
  } while (0)
#define RELEASE_LOCK(obj) PyThread_release_lock((obj)->lock)

/* ---- TuqCompressor ---- */

typedef struct {
  PyObject_HEAD
  tuq_stream* stream;
  int flushed;
  PyThread_type_lock lock;
} Compressor;

static int Compressor_init(Compressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"method", NULL};
  int method = TUQ_METHOD_BEST;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i:TuqCompressor", keywords, &method)) {
    return -1;
  }
  if (!method_valid(method)) return -1;
  if (self->lock == NULL) {
    self->lock = PyThread_allocate_lock();
    if (self->lock == NULL) {
      PyErr_SetString(PyExc_MemoryError, "Unable to allocate lock");
      return -1;
    }
  }
  tuq_stream* stream = NULL;
  if (check_create(tuq_compressor_create(&stream, method)) < 0) return -1;
  tuq_stream_free(self->stream);
  self->stream = stream;
  self->flushed = 0;
  return 0;
}

static void Compressor_dealloc(Compressor* self) {
  tuq_stream_free(self->stream);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

static int compressor_ready(Compressor* self) {
  if (self->stream == NULL) {
    PyErr_SetString(PyExc_ValueError, "TuqCompressor.__init__ was not called");
    return 0;
  }
  return 1;
}

PyDoc_STRVAR(Compressor_compress_doc,
             "compress($self, data, /)\n--\n\n"
             "Give data to the compressor.\n\n"
             "Returns a chunk of compressed data if possible, or b'' otherwise; the data\n"
             "still held inside comes out of later calls and of flush(). data is any\n"
             "object of the buffer protocol (bytes, bytearray, memoryview ...).");

static PyObject* Compressor_compress(Compressor* self, PyObject* arg) {
  if (!compressor_ready(self)) return NULL;
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
  PyObject* result = NULL;
  ACQUIRE_LOCK(self);
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
  } else {
    tuq_in_buffer in = {data.buf, (size_t)data.len, 0};
    result = compress_into(self->stream, &in, TUQ_RUN, compressed_hint(data.len) / 2);
  }
  RELEASE_LOCK(self);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(Compressor_flush_doc,
             "flush($self, /)\n--\n\n"
             "Finish the compression process.\n\n"
             "Returns the compressed data left in internal buffers, with the end of the\n"
             "stream. The compressor object may not be used after this method is called.");

static PyObject* Compressor_flush(Compressor* self, PyObject* Py_UNUSED(ignored)) {
  if (!compressor_ready(self)) return NULL;
  PyObject* result = NULL;
  ACQUIRE_LOCK(self);
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
  } else {
    self->flushed = 1;
    tuq_in_buffer in = {NULL, 0, 0};
    result = compress_into(self->stream, &in, TUQ_FINISH, 64);
  }
  RELEASE_LOCK(self);
  return result;
}

static PyObject* refuse_pickle(PyObject* self, PyObject* Py_UNUSED(ignored)) {
  PyErr_Format(PyExc_TypeError, "cannot pickle '%.100s' object", Py_TYPE(self)->tp_name);
  return NULL;
}

static PyMethodDef Compressor_methods[] = {
    {"compress", (PyCFunction)Compressor_compress, METH_O, Compressor_compress_doc},
    {"flush", (PyCFunction)Compressor_flush, METH_NOARGS, Compressor_flush_doc},
    {"__reduce__", (PyCFunction)refuse_pickle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(Compressor_doc,
             "TuqCompressor(method=5)\n--\n\n"
             "Create a compressor object for compressing data incrementally.\n\n"
             "  method\n"
             "    1 to 5, as the options -m1 to -m5 of the tuq program: contexts of up to\n"
             "    method - 1 bytes. 5 compresses best.\n\n"
             "Concatenated, the results of compress() and flush() are exactly the bytes\n"
             "that `tuq IN OUT -mMETHOD` writes, however the data is cut into chunks.\n"
             "For one-shot compression, use the compress() function instead.");

/* PyVarObject_HEAD_INIT ends in a comma of its own, which the formatter cannot see. */
// clang-format off
static PyTypeObject CompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tuq.TuqCompressor",
    .tp_basicsize = sizeof(Compressor),
    .tp_dealloc = (destructor)Compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = Compressor_doc,
    .tp_methods = Compressor_methods,
    .tp_init = (initproc)Compressor_init,
    .tp_new = PyType_GenericNew,
};
// clang-format on

/* ---- TuqDecompressor ---- */

typedef struct {
  PyObject_HEAD
  tuq_stream* stream;
  /* Input taken from the caller but not yet by the stream: the room of input_size bytes at
   * input holds it from input_start on, input_used bytes in all. */
  char* input;
  size_t input_size;
  size_t input_start;
  size_t input_used;
  char eof;
  char needs_input;
  char final;
  int failure; /* an error that comes after the output restored before it, at the next call */
  PyObject* unused_data;
  PyThread_type_lock lock;
} Decompressor;

static int Decompressor_init(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":TuqDecompressor", keywords)) return -1;
  if (self->lock == NULL) {
    self->lock = PyThread_allocate_lock();
    if (self->lock == NULL) {
      PyErr_SetString(PyExc_MemoryError, "Unable to allocate lock");
      return -1;
    }
  }
  tuq_stream* stream = NULL;
  if (check_create(tuq_expander_create(&stream)) < 0) return -1;
  tuq_stream_free(self->stream);
  self->stream = stream;
  PyMem_Free(self->input);
  self->input = NULL;
  self->input_size = self->input_start = self->input_used = 0;
  self->eof = 0;
  self->needs_input = 1;
  self->final = 0;
  self->failure = TUQ_OK;
  Py_XSETREF(self->unused_data, PyBytes_FromStringAndSize(NULL, 0));
  return self->unused_data == NULL ? -1 : 0;
}

static void Decompressor_dealloc(Decompressor* self) {
  tuq_stream_free(self->stream);
  PyMem_Free(self->input);
  Py_XDECREF(self->unused_data);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Adds length bytes at data to the input that the stream has not taken yet. */
static int keep_input(Decompressor* self, const char* data, size_t length) {
  if (self->input_size - self->input_start - self->input_used < length) {
    if (self->input_size - self->input_used >= length) {
      memmove(self->input, self->input + self->input_start, self->input_used);
    } else {
      size_t size = self->input_used + length;
      char* grown = PyMem_Malloc(size);
      if (grown == NULL) {
        PyErr_NoMemory();
        return -1;
      }
      if (self->input_used > 0) memcpy(grown, self->input + self->input_start, self->input_used);
      PyMem_Free(self->input);
      self->input = grown;
      self->input_size = size;
    }
    self->input_start = 0;
  }
  if (length > 0) memcpy(self->input + self->input_start + self->input_used, data, length);
  self->input_used += length;
  return 0;
}

/* A first guess of the restored size; text grows threefold or more. */
static Py_ssize_t restored_hint(Py_ssize_t size) {
  return size < PY_SSIZE_T_MAX / 4 - 8192 ? size * 4 + 8192 : PY_SSIZE_T_MAX;
}

/* The work of decompress(), with the object's lock held. */
static PyObject* decompress_locked(Decompressor* self, const Py_buffer* data,
                                   Py_ssize_t max_length) {
  if (self->eof) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    return NULL;
  }
  if (self->failure != TUQ_OK) {
    raise_status(self->failure);
    return NULL;
  }
  /* Without input kept from before, the stream reads the caller's buffer itself. */
  tuq_in_buffer in;
  int kept = self->input_used > 0;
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
  for (;;) {
    if (out.used == output_size(&out)) {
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
      /* What was restored before the error is handed out first, as the library does. */
      if (out.used == 0) {
        raise_status(status);
        goto error;
      }
      self->failure = status;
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
  if (self->eof) {
    self->needs_input = 0;
    if (left_size > 0) {
      PyObject* unused = PyBytes_FromStringAndSize(left, (Py_ssize_t)left_size);
      if (unused == NULL) goto error;
      Py_XSETREF(self->unused_data, unused);
    }
    self->input_used = 0;
  } else if (self->failure != TUQ_OK) {
    self->needs_input = 0;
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
             "Decompress data, returning uncompressed data as bytes.\n\n"
             "If max_length is nonnegative, returns at most max_length bytes of\n"
             "decompressed data. If this limit is reached and further output can be\n"
             "produced, needs_input is set to False. In this case, the next call to\n"
             "decompress() may provide data as b'' to obtain more of the output.\n\n"
             "If all of the input data was decompressed and returned (either because this\n"
             "was less than max_length bytes, or because max_length was negative),\n"
             "needs_input is set to True.\n\n"
             "Attempting to decompress data after the end of stream is reached raises an\n"
             "EOFError. Any data found after the end of the stream is ignored and saved in\n"
             "the unused_data attribute.\n\n"
             "final=True says that data holds the end of the input: a stream that ends\n"
             "before its end then raises TuqEOFError, and a stream whose last byte, which\n"
             "the decoder never needs, was cut off ends as tuqx ends it. Once given, it\n"
             "holds for the later calls.\n\n"
             "An error (TuqError) comes once all that the stream restores before it has\n"
             "been returned: a call that returns restored bytes raises it in the next call.");

static PyObject* Decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", "final", NULL};
  Py_buffer data;
  Py_ssize_t max_length = -1;
  int final = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n$p:decompress", keywords, &data, &max_length,
                                   &final)) {
    return NULL;
  }
  if (self->stream == NULL) {
    PyBuffer_Release(&data);
    PyErr_SetString(PyExc_ValueError, "TuqDecompressor.__init__ was not called");
    return NULL;
  }
  ACQUIRE_LOCK(self);
  if (final) self->final = 1;
  PyObject* result = decompress_locked(self, &data, max_length);
  RELEASE_LOCK(self);
  PyBuffer_Release(&data);
  return result;
}

static PyObject* Decompressor_method(Decompressor* self, void* Py_UNUSED(closure)) {
  int method = 0;
  if (self->stream != NULL) {
    ACQUIRE_LOCK(self);
    tuq_stream_method(self->stream, &method);
    RELEASE_LOCK(self);
  }
  return PyLong_FromLong(method);
}

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))Decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS, Decompressor_decompress_doc},
    {"__reduce__", (PyCFunction)refuse_pickle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

static PyMemberDef Decompressor_members[] = {
    {"eof", T_BOOL, offsetof(Decompressor, eof), READONLY,
     "True if the end-of-stream marker has been reached."},
    {"unused_data", T_OBJECT_EX, offsetof(Decompressor, unused_data), READONLY,
     "Data found after the end of the compressed stream."},
    {"needs_input", T_BOOL, offsetof(Decompressor, needs_input), READONLY,
     "True if more input is needed before more decompressed data can be produced."},
    {NULL, 0, 0, 0, NULL}};

static PyGetSetDef Decompressor_getset[] = {
    {"method", (getter)Decompressor_method, NULL,
     "The method 1 to 5 of the stream once its first byte has been read, else 0.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

PyDoc_STRVAR(Decompressor_doc,
             "TuqDecompressor()\n--\n\n"
             "Create a decompressor object for decompressing data incrementally.\n\n"
             "One object restores one compressed stream, which names its own method in\n"
             "its first byte. The bytes after the stream are left in unused_data.\n"
             "For one-shot decompression, use the decompress() function instead.");

/* PyVarObject_HEAD_INIT ends in a comma of its own, which the formatter cannot see. */
// clang-format off
static PyTypeObject DecompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tuq.TuqDecompressor",
    .tp_basicsize = sizeof(Decompressor),
    .tp_dealloc = (destructor)Decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = Decompressor_doc,
    .tp_methods = Decompressor_methods,
    .tp_members = Decompressor_members,
    .tp_getset = Decompressor_getset,
    .tp_init = (initproc)Decompressor_init,
    .tp_new = PyType_GenericNew,
};
// clang-format on

/* ---- One-shot functions ---- */

PyDoc_STRVAR(compress_doc,
             "compress($module, /, data, method=5)\n--\n\n"
             "Compress a block of data, returning the whole compressed file as bytes.\n\n"
             "method, 1 to 5, is that of the tuq program's options -m1 to -m5: the bytes\n"
             "are exactly those of `tuq IN OUT -mMETHOD`.\n"
             "For incremental compression, use a TuqCompressor object instead.");

static PyObject* module_compress(PyObject* Py_UNUSED(module), PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "method", NULL};
  Py_buffer data;
  int method = TUQ_METHOD_BEST;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i:compress", keywords, &data, &method)) {
    return NULL;
  }
  PyObject* result = NULL;
  tuq_stream* stream = NULL;
  if (method_valid(method) && check_create(tuq_compressor_create(&stream, method)) == 0) {
    tuq_in_buffer in = {data.buf, (size_t)data.len, 0};
    result = compress_into(stream, &in, TUQ_FINISH, compressed_hint(data.len));
  }
  tuq_stream_free(stream);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(decompress_doc,
             "decompress($module, /, data, max_length=-1)\n--\n\n"
             "Decompress a whole compressed file, returning the restored bytes.\n\n"
             "The data holds one compressed stream; bytes after its end are ignored, as\n"
             "tuqx ignores them. A stream that ends early raises TuqEOFError; one that\n"
             "cannot be decoded raises TuqError. If max_length is nonnegative, restored\n"
             "data of more than max_length bytes raises TuqError with code\n"
             "ERROR_OUTPUT_LIMIT: a guard for data from untrusted sources.\n"
             "For incremental decompression, use a TuqDecompressor object instead.");

static PyObject* module_decompress(PyObject* Py_UNUSED(module), PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", NULL};
  Py_buffer data;
  Py_ssize_t max_length = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &max_length)) {
    return NULL;
  }
  PyObject* result = NULL;
  tuq_stream* stream = NULL;
  if (check_create(tuq_expander_create(&stream)) < 0) goto done;
  /* One byte more than the limit, so that the stream itself tells data that passes it. */
  const Py_ssize_t limit = max_length < 0 ? PY_SSIZE_T_MAX : max_length;
  if (max_length >= 0) tuq_stream_set_max_output(stream, (uint64_t)max_length);
  Output out;
  if (output_start(&out, restored_hint(data.len), limit < PY_SSIZE_T_MAX ? limit + 1 : limit) < 0) {
    goto done;
  }
  tuq_in_buffer in = {data.buf, (size_t)data.len, 0};
  for (;;) {
    if (out.used == output_size(&out) && output_grow(&out) < 0) break;
    tuq_out_buffer room = output_room(&out);
    int status = run_unlocked(stream, &in, &room, TUQ_FINISH);
    out.used += (Py_ssize_t)room.pos;
    if (status < 0) {
      raise_status(status);
      break;
    }
    if (status == TUQ_STREAM_END) {
      result = output_finish(&out);
      break;
    }
  }
  output_drop(&out);
done:
  tuq_stream_free(stream);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(header_method_doc,
             "header_method($module, data, /)\n--\n\n"
             "The method 1 to 5 of a compressed file that starts with data; raises\n"
             "TuqError (ERROR_NOT_COMPRESSED) when data is empty or its first byte names\n"
             "no method.");

static PyObject* module_header_method(PyObject* Py_UNUSED(module), PyObject* arg) {
  Py_buffer data;
  if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
  int method = 0;
  int status = tuq_header_method(data.buf, (size_t)data.len, &method);
  PyBuffer_Release(&data);
  if (status < 0) {
    raise_status(status);
    return NULL;
  }
  return PyLong_FromLong(method);
}

static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))module_compress, METH_VARARGS | METH_KEYWORDS,
     compress_doc},
    {"decompress", (PyCFunction)(void (*)(void))module_decompress, METH_VARARGS | METH_KEYWORDS,
     decompress_doc},
    {"header_method", (PyCFunction)module_header_method, METH_O, header_method_doc},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(module_doc,
             "The tuq compressor's library, libtuq.so.1, as the types and functions that\n"
             "the module tuq presents.");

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
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++) {
    if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) return -1;
  }
  return PyModule_AddStringConstant(module, "LIBRARY_VERSION", tuq_version_string());
}

/* The module's one entry point, which Python finds by its name. */
PyMODINIT_FUNC PyInit__tuq(void);

PyMODINIT_FUNC PyInit__tuq(void) {
  if (tuq_version_number() != TUQ_MODULE_LIBRARY_VERSION) {
    PyErr_Format(PyExc_ImportError, "tuq._tuq was built for libtuq %s but loaded libtuq %s",
                 TUQ_VERSION_STRING, tuq_version_string());
    return NULL;
  }
  if (PyType_Ready(&CompressorType) < 0 || PyType_Ready(&DecompressorType) < 0) return NULL;
  PyObject* module = PyModule_Create(&tuq_module);
  if (module == NULL) return NULL;

  PyObject* attributes = Py_BuildValue("{s:O}", "code", Py_None);
  if (attributes == NULL) goto error;
  TuqError = PyErr_NewExceptionWithDoc("tuq.TuqError", TuqError_doc, PyExc_Exception, attributes);
  if (TuqError == NULL) {
    Py_DECREF(attributes);
    goto error;
  }
  PyObject* bases = PyTuple_Pack(2, TuqError, PyExc_EOFError);
  if (bases == NULL) {
    Py_DECREF(attributes);
    goto error;
  }
  TuqEOFError = PyErr_NewExceptionWithDoc("tuq.TuqEOFError", TuqEOFError_doc, bases, NULL);
  Py_DECREF(bases);
  Py_DECREF(attributes);
  if (TuqEOFError == NULL) goto error;
  if (PyModule_AddObjectRef(module, "TuqError", TuqError) < 0 ||
      PyModule_AddObjectRef(module, "TuqEOFError", TuqEOFError) < 0 ||
      PyModule_AddObjectRef(module, "TuqCompressor", (PyObject*)&CompressorType) < 0 ||
      PyModule_AddObjectRef(module, "TuqDecompressor", (PyObject*)&DecompressorType) < 0 ||
      add_constants(module) < 0) {
    goto error;
  }
  return module;
error:
  Py_DECREF(module);
  return NULL;
}
