# Every test of this program runs the encoder's threads (the put caller, the
# encoder thread, the motion and slice workers) or the code they share.
set(TARNENC_FOLDER_LABELS threads)
