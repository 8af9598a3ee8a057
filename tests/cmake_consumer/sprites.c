/* A second file that includes a declaring header: it sees the same array as firmware.c. */
#include "hero walk.h"

const uint8_t* hero_walk_as_seen_from_sprites(void)
{
    return hero_walk;
}
