/* A program that links the installed filter and calls it directly: the
 * routine table, the file id and the private-area size.  Built as C, so the
 * public header is checked from C as well. */
#include <stdio.h>
#include <string.h>

#include "vs_pntg.h"

int main(void) {
  VwRtns table;
  int16_t fileId = 0;
  uint16_t privateSize = 0;
  memset(&table, 0, sizeof table);
  VwGetRtns(&table, VW_RTN_SLOTS);
  if (table.VwGetInfo == NULL || table.VwStreamOpen == NULL || table.VwDoSpecial == NULL) {
    fprintf(stderr, "consumer: the routine table is not filled\n");
    return 1;
  }
  if (VwGetInfo(&fileId, VW_INFO_FILE_IDS, 0) != 1 || table.VwGetInfo(&privateSize, 2, 0) != 1) {
    fprintf(stderr, "consumer: VwGetInfo did not answer\n");
    return 1;
  }
  printf("consumer: file id %d, private area %u bytes\n", fileId, (unsigned)privateSize);
  return fileId == VW_PNTG_FILE_ID && privateSize == VW_PRIVATE_SIZE ? 0 : 1;
}
