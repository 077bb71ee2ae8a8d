// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's peer: every stream of a compound file written as a file, with libgsf's reader.
//
// Usage: gsf-export DB OUT_DIR
// Walks the storages of DB depth first (GsfInfileMSOle) and writes each stream to OUT_DIR/NAME
// (flat, as varnel-cli export does; the benchmark's names are unique), reading in 1 MiB pieces.
// Built by run-bench.py: cc -O2 gsf-export.c $(pkg-config --cflags --libs libgsf-1).
#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPiece = 1 << 20 };
static guint8 buffer[kPiece];

static int writeAll(int fd, const guint8* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) return -1;
        data += w;
        n -= (size_t)w;
    }
    return 0;
}

static int exportStream(GsfInput* input, const char* outDir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", outDir, gsf_input_name(input));
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    gsf_off_t left = gsf_input_size(input);
    while (left > 0) {
        size_t n = left < kPiece ? (size_t)left : kPiece;
        if (!gsf_input_read(input, n, buffer) || writeAll(fd, buffer, n) != 0) {
            fprintf(stderr, "%s: cannot copy\n", path);
            close(fd);
            return -1;
        }
        left -= (gsf_off_t)n;
    }
    return close(fd);
}

static int exportStorage(GsfInfile* storage, const char* outDir) {
    int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        GsfInput* child = gsf_infile_child_by_index(storage, i);
        if (!child) return -1;
        // Storages can have children (zero or more); streams cannot (-1).
        int failed = GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0
                         ? exportStorage(GSF_INFILE(child), outDir)
                         : exportStream(child, outDir);
        g_object_unref(child);
        if (failed) return -1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gsf-export DB OUT_DIR\n");
        return 2;
    }
    gsf_init();
    GError* error = NULL;
    GsfInput* input = gsf_input_stdio_new(argv[1], &error);
    if (!input) {
        fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    GsfInfile* root = gsf_infile_msole_new(input, &error);
    g_object_unref(input);
    if (!root) {
        fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    int failed = exportStorage(root, argv[2]);
    g_object_unref(root);
    gsf_shutdown();
    return failed ? 1 : 0;
}
