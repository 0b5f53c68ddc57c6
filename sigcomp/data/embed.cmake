# Turns the data files of this folder into one C++ source: the static
# dictionary bytes, the FCS-16 lookup table, the NACK reason names and the
# compressors' bytecodes.
# Run as: cmake -DDATA_DIR=<dir> -DOUT=<file> -P embed.cmake
file(READ ${DATA_DIR}/sip-sdp-static-dictionary.bin dict HEX)
string(LENGTH "${dict}" hex_len)
math(EXPR dict_len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," dict_bytes "${dict}")

file(STRINGS ${DATA_DIR}/fcs16-table.csv fcs_lines)
list(REMOVE_AT fcs_lines 0)
set(fcs "")
foreach(line IN LISTS fcs_lines)
  string(REGEX REPLACE "^[0-9]+,(0x[0-9A-Fa-f]+)$" "\\1" value "${line}")
  string(APPEND fcs "${value},")
endforeach()

file(STRINGS ${DATA_DIR}/nack-reasons.csv nack_lines)
list(REMOVE_AT nack_lines 0)
set(names "\"\",")
foreach(line IN LISTS nack_lines)
  string(REGEX REPLACE "^[0-9]+,([A-Z_]+),.*$" "\\1" name "${line}")
  string(APPEND names "\"${name}\",")
endforeach()

# The decompression bytecodes the compressors upload, in the order of
# vorn_bytecode_kind (extract-bytecodes.py wrote and checked them).
set(bytecodes "")
set(index "")
foreach(name lzss-stateless lzss-stateful cold-start-lzss deflate-stateless deflate-stateful
        lzw-stateless lzw-stateful)
  file(STRINGS ${DATA_DIR}/bytecodes/${name}.hex hex LIMIT_COUNT 1)
  string(REPLACE "-" "_" symbol "bytecode_${name}")
  string(LENGTH "${hex}" hex_len)
  math(EXPR len "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," code "${hex}")
  string(APPEND bytecodes "static const uint8_t ${symbol}[${len}] = {${code}};\n")
  string(APPEND index "{${symbol}, ${len}},")
endforeach()

file(WRITE ${OUT}.tmp "// Generated from sigcomp/data by embed.cmake; do not edit.
#include \"vorn_sigcomp_data.h\"

const uint8_t vorn_sigcomp_dictionary[${dict_len}] = {${dict_bytes}};
const size_t vorn_sigcomp_dictionary_size = ${dict_len};
const uint16_t vorn_fcs16_table[256] = {${fcs}};
const char* const vorn_nack_reason_names[26] = {${names}};
${bytecodes}const vorn_bytecode vorn_bytecodes[7] = {${index}};
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
