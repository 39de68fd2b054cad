// SPDX-License-Identifier: MIT
// The pybind11 binding that binding_cost.py times against the module's own: one compressor stream
// with compress(chunk), the interpreter lock released around the library's call. Built by hand:
//   g++ -O2 -shared -fPIC -std=c++20 $(python3-config --includes) -Ibuild/include \
//     python/bench/binding_pybind11.cpp -o DIR/pyb_tuq$(python3-config --extension-suffix) \
//     -Lbuild/core -ltuq -Wl,-rpath,$PWD/build/core
#include <pybind11/pybind11.h>
#include <tuq/tuq.h>

#include <string>
namespace py = pybind11;
struct Comp {
  tuq_stream* s = nullptr;
  explicit Comp(int m) { tuq_compressor_create(&s, m); }
  ~Comp() { tuq_stream_free(s); }
  py::bytes compress(py::buffer b) {
    py::buffer_info info = b.request();
    tuq_in_buffer in{info.ptr, (size_t)info.size, 0};
    std::string out(info.size / 4 + 32, '\0');
    size_t used = 0;
    for (;;) {
      if (used == out.size()) out.resize(out.size() * 2);
      tuq_out_buffer ob{&out[used], out.size() - used, 0};
      int st;
      {
        py::gil_scoped_release release;
        st = tuq_stream_run(s, &in, &ob, TUQ_RUN);
      }
      used += ob.pos;
      if (st < 0) throw std::runtime_error(tuq_status_message(st));
      if (in.pos == in.size && ob.pos < ob.size) break;
    }
    return py::bytes(out.data(), used);
  }
};
PYBIND11_MODULE(pyb_tuq, m) {
  py::class_<Comp>(m, "Comp").def(py::init<int>()).def("compress", &Comp::compress);
}
