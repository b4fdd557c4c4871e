;;; dump-emacs.el --- The face of every byte of each file named after it -*- lexical-binding: t -*-
;; Written to $DUMP as compare-highlighting.mjs reads it; each file is
;; visited as a user visits it, and one that is not named *.kiv (the
;; fuzzers' corpus) is put in kiv-mode by hand.
(condition-case err
    (let ((rows nil))
      (dolist (arg command-line-args-left)
        (let ((file (expand-file-name arg)))
          (with-current-buffer (find-file-noselect file)
            (unless (string-suffix-p ".kiv" file) (kiv-mode))
            (unless (eq major-mode 'kiv-mode)
              (error "%s: in %s, not kiv-mode" file major-mode))
            (font-lock-ensure)
            (dotimes (i (- (point-max) (point-min)))
              (let* ((pos (+ (point-min) i))
                     (face (get-text-property pos 'face)))
                (when (and face (not (eq (char-after pos) ?\n)))
                  (push (format "%s\t%d\t%s" file (bufferpos-to-filepos pos 'exact)
                                (if (consp face) (car face) face))
                        rows)))))))
      (with-temp-file (getenv "DUMP")
        (dolist (row (nreverse rows)) (insert row "\n")))
      (kill-emacs 0))
  (error (message "dump-emacs: %s" (error-message-string err))
         (kill-emacs 1)))
