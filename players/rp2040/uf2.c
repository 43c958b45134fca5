/* The two formats between a linked Pico player and the Pico's boot ROM, written on the build
 * machine:
 *
 *   uf2 boot2 BLOCK          puts into the last 4 bytes of the 256-byte boot block BLOCK the
 *                            CRC-32 of its first 252, as the boot ROM checks it before it runs
 *                            the block: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, bits
 *                            taken most significant first, no final xor; stored little-endian
 *   uf2 write IMAGE OUT.uf2  writes IMAGE, the bytes of flash from its start at 0x10000000, as
 *                            UF2: 512-byte blocks of 256 bytes each, with the RP2040's family
 *                            id, which the Pico's USB drive takes as a flash image
 *
 * Exits 0 when done, 1 with a message when a file cannot be read or written or is not what it
 * should be. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BOOT2_SIZE 256
#define FLASH_BASE 0x10000000u
#define PAYLOAD 256
#define UF2_MAGIC_START0 0x0a324655u
#define UF2_MAGIC_START1 0x9e5d5157u
#define UF2_MAGIC_END 0x0ab16f30u
#define UF2_FLAG_FAMILY_ID 0x00002000u
#define RP2040_FAMILY_ID 0xe48bff56u

static uint32_t crc32_boot_rom(const uint8_t *data, size_t size)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < size; ++i) {
		crc ^= (uint32_t)data[i] << 24;
		for (int bit = 0; bit < 8; ++bit)
			crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
	}
	return crc;
}

static void put32(uint8_t *at, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		at[i] = (uint8_t)(value >> (8 * i));
}

static int fail(const char *what, const char *name)
{
	fprintf(stderr, "uf2: %s %s%s%s\n", what, name, errno ? ": " : "", errno ? strerror(errno) : "");
	return 1;
}

static uint8_t *read_all(const char *name, size_t *size)
{
	FILE *in = fopen(name, "rb");
	if (!in)
		return NULL;
	size_t room = 1 << 16, used = 0;
	uint8_t *data = malloc(room);
	for (size_t n; data && (n = fread(data + used, 1, room - used, in)) > 0;) {
		used += n;
		if (used == room) {
			uint8_t *more = realloc(data, room *= 2);
			if (!more)
				free(data);
			data = more;
		}
	}
	if (ferror(in)) {
		free(data);
		data = NULL;
	}
	fclose(in);
	*size = used;
	return data;
}

static int boot2(const char *name)
{
	size_t size = 0;
	uint8_t *block = read_all(name, &size);
	if (!block)
		return fail("cannot read", name);
	errno = 0;
	if (size != BOOT2_SIZE) {
		free(block);
		return fail("the boot block is not 256 bytes:", name);
	}
	put32(block + BOOT2_SIZE - 4, crc32_boot_rom(block, BOOT2_SIZE - 4));
	FILE *out = fopen(name, "wb");
	int ok = out && fwrite(block, 1, size, out) == size;
	ok = (out && fclose(out) == 0) && ok;
	free(block);
	return ok ? 0 : fail("cannot write", name);
}

static int write_uf2(const char *image_name, const char *uf2_name)
{
	size_t size = 0;
	uint8_t *image = read_all(image_name, &size);
	if (!image)
		return fail("cannot read", image_name);
	errno = 0;
	if (size < BOOT2_SIZE) {
		free(image);
		return fail("the image does not even hold its boot block:", image_name);
	}
	FILE *out = fopen(uf2_name, "wb");
	if (!out) {
		free(image);
		return fail("cannot write", uf2_name);
	}
	const uint32_t blocks = (uint32_t)((size + PAYLOAD - 1) / PAYLOAD);
	int ok = 1;
	for (uint32_t n = 0; n < blocks && ok; ++n) {
		uint8_t block[512] = {0};
		const size_t from = (size_t)n * PAYLOAD;
		const size_t bytes = size - from < PAYLOAD ? size - from : PAYLOAD;
		put32(block + 0, UF2_MAGIC_START0);
		put32(block + 4, UF2_MAGIC_START1);
		put32(block + 8, UF2_FLAG_FAMILY_ID);
		put32(block + 12, FLASH_BASE + (uint32_t)from);
		put32(block + 16, PAYLOAD);
		put32(block + 20, n);
		put32(block + 24, blocks);
		put32(block + 28, RP2040_FAMILY_ID);
		memcpy(block + 32, image + from, bytes); /* the last block's tail stays 0 */
		put32(block + 508, UF2_MAGIC_END);
		ok = fwrite(block, 1, sizeof block, out) == sizeof block;
	}
	ok = fclose(out) == 0 && ok;
	free(image);
	if (!ok) {
		remove(uf2_name);
		return fail("cannot write", uf2_name);
	}
	return 0;
}

int main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[1], "boot2") == 0)
		return boot2(argv[2]);
	if (argc == 4 && strcmp(argv[1], "write") == 0)
		return write_uf2(argv[2], argv[3]);
	fprintf(stderr, "usage: uf2 boot2 BLOCK | uf2 write IMAGE OUT.uf2\n");
	return 2;
}
