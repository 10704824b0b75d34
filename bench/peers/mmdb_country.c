/* The peer of `jorvip-cli lookup -` in the benchmarks: one address per line
 * of standard input, answered with its country code from a MaxMind DB.
 * usage: jorvip-mmdb-country FILE.mmdb < addresses */
#include <maxminddb.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.mmdb < addresses\n", argv[0]);
        return 2;
    }
    MMDB_s mmdb;
    int status = MMDB_open(argv[1], MMDB_MODE_MMAP, &mmdb);
    if (status != MMDB_SUCCESS) {
        fprintf(stderr, "%s: %s\n", argv[1], MMDB_strerror(status));
        return 1;
    }
    char* line = NULL;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, stdin)) > 0) {
        if (line[n - 1] == '\n') line[--n] = '\0';
        int gaiError = 0, mmdbError = 0;
        MMDB_lookup_result_s result = MMDB_lookup_string(&mmdb, line, &gaiError, &mmdbError);
        const char* country = "-";
        int length = 1;
        MMDB_entry_data_s data;
        if (gaiError == 0 && mmdbError == MMDB_SUCCESS && result.found_entry &&
            MMDB_get_value(&result.entry, &data, "country", "iso_code", NULL) == MMDB_SUCCESS && data.has_data &&
            data.type == MMDB_DATA_TYPE_UTF8_STRING) {
            country = data.utf8_string;
            length = (int)data.data_size;
        }
        printf("%s\t%.*s\n", line, length, country);
    }
    free(line);
    MMDB_close(&mmdb);
    return 0;
}
