// tif2bmp tif-file-name bmp-file-name: converts a grey TIFF image into an 8-bit grey BMP file.
#include <cstdio>

#include "tools/image/image_file.h"

int main(int argc, char** argv)
{
    int status = tif2bmp(argc, argv);
    std::fflush(stdout);
    return status;
}
