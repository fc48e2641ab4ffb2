# What the suite's pictures need on a virtual display, sourced by the shell
# that runs under xvfb-run.

# The screen as a PNG, cut to what stands out from the desktop around it.
picture() { # file
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcrop 2>/dev/null | pnmtopng >"$1"
}

# Waits until the screen has changed from what it was (a checksum from
# screen_now) and then stays the same for a moment: a page or window is up,
# whatever the machine's speed. False after a minute.
screen_now() { xwd -root -silent | md5sum; }
settle() { # checksum before
    local last="" now
    for _ in $(seq 200); do
        now=$(screen_now)
        [ "$now" != "$1" ] && [ "$now" = "$last" ] && return 0
        last=$now
        sleep 0.3
    done
    return 1
}
