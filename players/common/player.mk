# What every player's Makefile shares: where its files go, the board's facts from boards.tsv, and
# a build that leaves no firmware behind when it fails.
#
# A player's Makefile sets PLAYER (its name in the table's player column), OUTPUTS (the files a
# user flashes or a test runs) and BOARD, includes this file, and writes the rules of the goal
# `outputs` inside `ifdef BRIMLET_PLAYER_INNER`.
#
# A build runs as a second make under the first, which removes every output when the second fails
# for whatever reason (a bad argument, a compiler error, a stream too large): the previous build's
# firmware must not stay behind to be flashed as if it were the new one.

common_dir := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
boards_tsv := $(common_dir)/boards.tsv
fit := sh $(common_dir)/fit.sh

# BIT and OUT name files from where make was started (-C changes directory first, PWD does not).
# The outputs go to that folder unless OUT names another: the player's own folder may be an
# installed, read-only copy.
from_caller = $(if $(filter /%,$1),$1,$(if $(PWD),$(PWD)/$1,$1))
override BIT := $(if $(BIT),$(call from_caller,$(BIT)))
override OUT := $(patsubst %/,%,$(if $(OUT),$(call from_caller,$(OUT)),$(or $(PWD),$(CURDIR))))
# Intermediate files, out of the way of the outputs.
BUILD := $(OUT)/.brimlet-$(PLAYER)
outputs_in_out := $(addprefix $(OUT)/,$(OUTPUTS))

# One column, named as in the table's heading, of a row for this player whose column `key` is
# `value`: $(call board_lookup,board,uno,chip)
board_lookup = $(shell awk -F'\t' -v key='$1' -v value='$2' -v want='$3' -v player='$(PLAYER)' \
	'/^\#/ { next } \
	 !heading { for (i = 1; i <= NF; i++) col[$$i] = i; heading = 1; next } \
	 $$col["player"] == player && $$col[key] == value { print $$col[want]; exit }' $(boards_tsv))
# One column of every row for this player, as "a, b and c".
board_list = $(shell awk -F'\t' -v want='$1' -v player='$(PLAYER)' \
	'/^\#/ { next } \
	 !heading { for (i = 1; i <= NF; i++) col[$$i] = i; heading = 1; next } \
	 $$col["player"] == player { v[++n] = $$col[want] } \
	 END { for (i = 1; i <= n; i++) printf "%s%s", v[i], i == n ? "" : i == n - 1 ? " and " : ", " }' \
	$(boards_tsv))

.PHONY: all clean outputs timer
.DEFAULT_GOAL := all

clean:
	rm -rf $(outputs_in_out) $(BUILD)

ifndef BRIMLET_PLAYER_INNER

all:
	@$(MAKE) --no-print-directory -f $(firstword $(MAKEFILE_LIST)) BRIMLET_PLAYER_INNER=1 \
	  BIT='$(BIT)' OUT='$(OUT)' outputs || { rm -f $(outputs_in_out); exit 1; }

# `make timer RATE=hz [BOARD=name]` prints the parameter block's values for the rate and the
# cycles of a sample, "A B C CYCLES", building nothing: what the tests hold brimlet-image's
# computation of the same values to.
timer:
	@$(MAKE) --no-print-directory -f $(firstword $(MAKEFILE_LIST)) BRIMLET_PLAYER_INNER=1 timer

else

all: outputs

timer:
	@echo '$(TIMER_A) $(TIMER_B) $(TIMER_C) $(PERIOD)'

goals := $(or $(MAKECMDGOALS),all)
ifneq ($(filter-out clean timer,$(goals)),)
ifeq ($(BIT),)
$(error give the stream: make BIT=path/to/SONG.BIT RATE=hz)
endif
ifeq ($(wildcard $(BIT)),)
$(error $(BIT): no such file)
endif
endif
ifneq ($(filter-out clean,$(goals)),)
ifeq ($(shell echo '$(RATE)' | grep -Ex '[1-9][0-9]{0,8}'),)
$(error RATE=$(RATE): give the stream's sample rate in Hz, a whole number, e.g. RATE=11025)
endif
endif

# The parameter block's values (players/common/block.h), for the assembler that writes it.
block_flags = -DTIMER_A=$(TIMER_A) -DTIMER_B=$(TIMER_B) -DTIMER_C=$(TIMER_C)

# Everything is rebuilt when the stream, the rate or the board changes: PLAYER_CONFIG names what
# else a player's build depends on.
player_config = $(PLAYER_CONFIG) $(RATE) $(abspath $(BIT))
config_file := $(BUILD)/player.config
# The rate a sample of PERIOD cycles of F_CPU plays at, and how far it is from RATE.
rate_report = $(shell awk -v f=$(F_CPU) -v r=$(RATE) -v c=$(PERIOD) 'BEGIN { \
	a = f / c; printf "%.3f Hz (%+.0f ppm from %d Hz)", a, (a - r) / r * 1e6, r }')

# `make timer` writes nothing.
define keep_config
ifneq ($(filter-out clean timer,$(goals)),)
ifneq ($$(shell cat $(config_file) 2>/dev/null),$$(player_config))
$$(shell mkdir -p $(BUILD) && echo '$$(player_config)' > $(config_file))
endif
endif
endef

endif
