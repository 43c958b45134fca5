# The rules both AVR players share, once a player's Makefile has set MCU, FLASH, table_room,
# CFLAGS, LDFLAGS and timer_report (the line that says how the timer counts a sample): the player
# and its stream (behind the parameter block) compiled apart, linked with the stream after the code, checked against the room
# and turned into the hex a programmer flashes.

CC := avr-gcc
OBJCOPY := avr-objcopy
SIZE := avr-size
avr_dir := $(common_dir)/../avr

$(eval $(keep_config))

outputs: $(OUT)/player.hex

$(BUILD)/stream.bin: $(BIT) $(config_file)
	cp $(BIT) $@

$(BUILD)/player.o: player.c Makefile $(avr_dir)/play.h $(avr_dir)/stop.h $(common_dir)/block.h $(config_file)
	$(CC) $(CFLAGS) -I$(avr_dir) -c -o $@ player.c

$(BUILD)/stream.o: $(avr_dir)/stream.S $(common_dir)/stream_block.inc $(BUILD)/stream.bin Makefile
	$(CC) -mmcu=$(MCU) -DSTREAM_FILE='"$(BUILD)/stream.bin"' $(block_flags) -c -o $@ $(avr_dir)/stream.S

# The stream's object last: its section then follows the code in flash.
$(OUT)/player.elf: $(BUILD)/player.o $(BUILD)/stream.o
	$(CC) $(LDFLAGS) -o $(BUILD)/player.elf $^
	@$(fit) '$(BIT)' $(MCU) $(FLASH) '$(table_room)' \
	  $$($(SIZE) $(BUILD)/player.elf | awk 'NR == 2 { print $$1 + $$2 }') $$(wc -c < $(BUILD)/stream.bin) $(RATE)
	@echo "player: RATE $(RATE) Hz: a sample is $(timer_report), played at $(rate_report)"
	mv $(BUILD)/player.elf $@
	@$(SIZE) $@

$(OUT)/player.hex: $(OUT)/player.elf
	$(OBJCOPY) -O ihex -R .eeprom $< $@
