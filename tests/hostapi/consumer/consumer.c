/* A program of its own that uses the installed host core: it reads a
 * document with the filter the core finds beside itself, and prints the
 * filter's place and the picture's first set byte.  Built as C, so the
 * core's header is checked from C as well. */
#include <stdio.h>
#include <stdlib.h>

#include "pntg_host.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  PntgHost *host = NULL;
  char why[256];
  if (pntg_host_load(NULL, &host, why, sizeof why) != PNTG_OK) {
    fprintf(stderr, "consumer: %s\n", why);
    return 1;
  }
  uint8_t *data = NULL;
  size_t size = 0;
  if (pntg_read_path(argv[1], &data, &size, NULL, NULL, why, sizeof why) != PNTG_OK) {
    fprintf(stderr, "consumer: %s\n", why);
    return 1;
  }
  static uint8_t image[PNTG_IMAGE_BYTES];
  PntgIdentity id;
  int status = pntg_decode(host, data, size, argv[1], NULL, 0, 0, image, NULL, NULL, &id);
  pntg_free(data);
  if (status != PNTG_OK) {
    fprintf(stderr, "consumer: %s: %s\n", pntg_strerror(status), id.reason);
    return 1;
  }
  size_t first = 0;
  while (first < PNTG_IMAGE_BYTES && image[first] == 0) first++;
  printf("%s\n%zu\n", pntg_host_filter_path(host), first);
  pntg_host_free(host);
  return 0;
}
