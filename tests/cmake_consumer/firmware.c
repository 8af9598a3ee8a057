/* Writes each bitmap's array to FOLDER/NAME.raw, after checking that its size is the one its
 * WIDTH and HEIGHT defines give. */
#include "3-dots.h"
#include "back_slash.h"
#include "hero walk.h"
#include "hero.h"
#include "logo.h"
#include "quo_te.h"
#include "semi_colon.h"
#include "über.h"

#include <stdio.h>

/* The size comes in as an argument because the array reaches this function as a plain pointer;
   only the caller's sizeof still sees its full length. */
static int dump(const char* folder, const char* name, const uint8_t* data, size_t size, size_t width, size_t height)
{
    char path[4096];
    /* One byte per pixel: 7 x 5 needs 35. A mismatch returns before fopen, so no file is written
       for it. */
    if (size != width * height) {
        fprintf(stderr, "%s: %zu bytes for %zu x %zu pixels\n", name, size, width, height);
        return 1;
    }
    snprintf(path, sizeof path, "%s/%s.raw", folder, name);
    FILE* out = fopen(path, "wb");
    if (out == NULL)
        return 1;
    /* With an item size of 1, fwrite returns bytes, so a short write differs from size. */
    const int ok = fwrite(data, 1, size, out) == size;
    /* fclose comes first so that it runs even after a short write; it also reports buffered bytes
       that fail to reach the file. */
    return fclose(out) == 0 && ok ? 0 : 1;
}

const uint8_t* hero_walk_as_seen_from_sprites(void);

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    /* One array for the whole program, whichever file looks at it. */
    if (hero_walk_as_seen_from_sprites() != hero_walk)
        return 3;
    /* The bitwise | has no short circuit: every array is dumped even if another fails, and the
       exit code stays 0 or 1. */
    return dump(argv[1], "logo", logo, sizeof logo, LOGO_WIDTH, LOGO_HEIGHT) |
           dump(argv[1], "hero", hero, sizeof hero, HERO_WIDTH, HERO_HEIGHT) |
           dump(argv[1], "3-dots", icon_3_dots, sizeof icon_3_dots, ICON_3_DOTS_WIDTH, ICON_3_DOTS_HEIGHT) |
           dump(argv[1], "hero_walk", hero_walk, sizeof hero_walk, HERO_WALK_WIDTH, HERO_WALK_HEIGHT) |
           dump(argv[1], "semi_colon", semi_colon, sizeof semi_colon, SEMI_COLON_WIDTH, SEMI_COLON_HEIGHT) |
           dump(argv[1], "back_slash", back_slash, sizeof back_slash, BACK_SLASH_WIDTH, BACK_SLASH_HEIGHT) |
           dump(argv[1], "quo_te", quo_te, sizeof quo_te, QUO_TE_WIDTH, QUO_TE_HEIGHT) |
           dump(argv[1], "ber", ber, sizeof ber, BER_WIDTH, BER_HEIGHT);
}
