/* SPDX-License-Identifier: MIT */
/* Embedding tuq from C: a text compressed and restored as streams through small buffers, the way
 * a program that reads and writes blocks uses it, then once in one call each way.
 * Exits with 0 when both ways give back the same bytes. */
#include <stdio.h>
#include <string.h>
#include <tuq/tuq.h>

enum { TEXT_SIZE = 10000, BLOCK = 512 };

/* Runs the stream over src, handing in BLOCK bytes at a time and taking the output through a
 * buffer of BLOCK bytes; answers TUQ_STREAM_END or the error, the output size in *dst_size. */
static int pump(tuq_stream* stream, const unsigned char* src, size_t size, unsigned char* dst,
                size_t capacity, size_t* dst_size) {
  unsigned char block[BLOCK];
  size_t fed = 0;
  *dst_size = 0;
  for (;;) {
    const size_t n = size - fed < BLOCK ? size - fed : BLOCK;
    tuq_in_buffer in = {src + fed, n, 0};
    const tuq_action action = fed + n == size ? TUQ_FINISH : TUQ_RUN;
    for (;;) {
      tuq_out_buffer out = {block, sizeof block, 0};
      const int status = tuq_stream_run(stream, &in, &out, action);
      if (status < 0) return status;
      if (*dst_size + out.pos > capacity) return TUQ_ERROR_COMPRESSED_LIMIT;
      memcpy(dst + *dst_size, block, out.pos);
      *dst_size += out.pos;
      if (status == TUQ_STREAM_END) return status;
      if (in.pos == in.size && out.pos < out.size) break; /* wants the next block */
    }
    fed += n;
  }
}

int main(void) {
  static unsigned char text[TEXT_SIZE];
  static unsigned char compressed[2 * TEXT_SIZE];
  static unsigned char restored[TEXT_SIZE];
  size_t compressed_size = 0;
  size_t restored_size = 0;
  tuq_stream* stream = NULL;
  int status;

  for (size_t i = 0; i < TEXT_SIZE; ++i) {
    text[i] = (unsigned char)"the quick brown fox jumps over the lazy dog\n"[i % 44];
  }
  printf("tuq %s\n", tuq_version_string());

  status = tuq_compressor_create(&stream, TUQ_METHOD_BEST);
  if (status == TUQ_OK) {
    status = pump(stream, text, TEXT_SIZE, compressed, sizeof compressed, &compressed_size);
  }
  tuq_stream_free(stream);
  if (status != TUQ_STREAM_END) {
    printf("compression failed: %s", tuq_status_message(status));
    return 1;
  }

  status = tuq_expander_create(&stream);
  if (status == TUQ_OK) {
    status = pump(stream, compressed, compressed_size, restored, sizeof restored, &restored_size);
  }
  tuq_stream_free(stream);
  if (status != TUQ_STREAM_END || restored_size != TEXT_SIZE ||
      memcmp(restored, text, TEXT_SIZE) != 0) {
    printf("expansion failed: %s", tuq_status_message(status));
    return 1;
  }
  printf("streamed %d bytes to %zu and back\n", TEXT_SIZE, compressed_size);

  /* The one-shot calls give the same bytes. */
  {
    unsigned char once[2 * TEXT_SIZE];
    size_t once_size = 0;
    status = tuq_compress(text, TEXT_SIZE, once, sizeof once, &once_size, TUQ_METHOD_BEST);
    if (status != TUQ_OK || once_size != compressed_size ||
        memcmp(once, compressed, once_size) != 0) {
      printf("tuq_compress differs: %s", tuq_status_message(status));
      return 1;
    }
  }
  /* A failure is a status with its message; here the data ends early. */
  status = tuq_expand(compressed, compressed_size / 2, restored, sizeof restored, &restored_size);
  printf("cut in half: %s\n", tuq_status_message(status));
  return status == TUQ_ERROR_TRUNCATED ? 0 : 1;
}
