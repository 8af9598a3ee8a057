/* Writes each bitmap's array to FOLDER/NAME.raw, after checking that its size is the one its
 * WIDTH and HEIGHT defines give. */
#include "3-dots.h"
#include "hero.h"
#include "logo.h"

#include <stdio.h>

static int dump(const char* folder, const char* name, const uint8_t* data, size_t size, size_t width, size_t height)
{
    char path[4096];
    if (size != width * height) {
        fprintf(stderr, "%s: %zu bytes for %zu x %zu pixels\n", name, size, width, height);
        return 1;
    }
    snprintf(path, sizeof path, "%s/%s.raw", folder, name);
    FILE* out = fopen(path, "wb");
    if (out == NULL)
        return 1;
    const int ok = fwrite(data, 1, size, out) == size;
    return fclose(out) == 0 && ok ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return dump(argv[1], "logo", logo, sizeof logo, LOGO_WIDTH, LOGO_HEIGHT) |
           dump(argv[1], "hero", hero, sizeof hero, HERO_WIDTH, HERO_HEIGHT) |
           dump(argv[1], "3-dots", icon_3_dots, sizeof icon_3_dots, ICON_3_DOTS_WIDTH, ICON_3_DOTS_HEIGHT);
}
