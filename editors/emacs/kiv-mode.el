;;; kiv-mode.el --- Major mode for Kiv sources -*- lexical-binding: t -*-

;;; Commentary:

;; Highlights what the lexer's rule set "kivlex" finds, classed as the
;; language server classes it: comments, strings, numbers, keywords,
;; built-in functions, operators and identifiers, so that a buffer shows
;; the same with a client that asks for no semantic tokens.  Indents
;; through `kiv fmt --lines', handed the whole buffer, so a line or a
;; region takes the level the whole file gives it, under the project's
;; settings.  Registers `kiv lsp' with eglot.

;;; Code:

(defgroup kiv nil
  "Kiv sources."
  :group 'languages)

(defcustom kiv-program "kiv"
  "The kiv program that indents buffers and serves eglot."
  :type 'string)

;; Emacs 28 has no face of its own for numbers and operators.
(defface kiv-number-face
  `((t :inherit ,(if (facep 'font-lock-number-face) 'font-lock-number-face
                   'font-lock-constant-face)))
  "Face of numbers.")

(defface kiv-operator-face
  `((t ,@(and (facep 'font-lock-operator-face) '(:inherit font-lock-operator-face))))
  "Face of operators.")

(defconst kiv--words
  (let ((table (make-hash-table :test #'equal)))
    (dolist (word '("begin" "background" "library" "end" "except" "throw" "catch" "include"
                    "sub" "endsub" "if" "then" "else" "elseif" "endif" "do" "call" "invoke"
                    "return" "returnon" "loop" "endloop" "foreach" "in" "like" "endfor"
                    "break" "breakon" "continue" "continueon" "nop" "part" "echonl" "echo"
                    "input" "declare" "let" "delet" "new" "class" "this" "parent" "hold"
                    "precision" "setsep" "and" "or" "not"))
      (puthash word 'font-lock-keyword-face table))
    (dolist (word '("int" "frac" "abs" "neg" "round" "type" "len" "count" "dcount" "field"
                    "index" "search" "change" "format" "insert" "remove" "tonum" "tostring"
                    "typeof"))
      (puthash word 'font-lock-builtin-face table))
    table)
  "The face of each word class of the rule set, by its lower-case spelling.
A word matches in any letter case.")

;; Each token is the longest match where the last one ended, as the lexer
;; scans; a word is a keyword only when it is all of an identifier's match.
;; A carriage return ends a line for the language server: nothing runs
;; across one.
(defconst kiv--tokens
  '(("//[^\r\n]*" . font-lock-comment-face)
    ("\"\\(?:[^\"\\\\\r\n]\\|\\\\[^\r\n]\\)*\"" . font-lock-string-face)
    ("'\\(?:[^'\\\\\r\n]\\|\\\\[^\r\n]\\)*'" . font-lock-string-face)
    ("[A-Za-z_][A-Za-z0-9_]*" . word)
    ("\\$[A-Za-z0-9_]+" . font-lock-variable-name-face)
    ("[0-9]+\\(?:\\.[0-9]+\\)?" . kiv-number-face)
    ("!=\\|[][=<>(){}@+*/\\\\%&,.:-]" . kiv-operator-face))
  "Each token's pattern and face; `word' is looked up in `kiv--words'.")

(defvar kiv--face nil
  "The face of the token `kiv--next-token' found last.")

(defun kiv--next-token (limit)
  "Find the next highlighted token before LIMIT, from a token's start.
Sets the match data to it and `kiv--face' to its face."
  (let ((case-fold-search nil) found)
    (while (and (not found) (< (point) limit))
      (let ((tokens kiv--tokens))
        (while (and tokens (not (looking-at (caar tokens))))
          (setq tokens (cdr tokens)))
        (if (not tokens)
            (forward-char 1)
          (setq kiv--face (cdar tokens))
          (when (eq kiv--face 'word)
            (setq kiv--face (gethash (downcase (match-string 0)) kiv--words
                                     'font-lock-variable-name-face)))
          (goto-char (match-end 0))
          (setq found t))))
    found))

(defvar kiv-mode-syntax-table
  (let ((table (make-syntax-table)))
    (modify-syntax-entry ?/ ". 12" table)
    (modify-syntax-entry ?\n ">" table)
    (modify-syntax-entry ?_ "_" table)
    (modify-syntax-entry ?' "\"" table)
    (dolist (c '(?= ?< ?> ?@ ?+ ?- ?* ?% ?& ?! ?:))
      (modify-syntax-entry c "." table))
    table)
  "Syntax table of `kiv-mode': comments from // to the line end.")

(defun kiv--formatted-lines (first last &optional blank-probe)
  "Lines FIRST to LAST of the buffer once kiv fmt formats them.
kiv fmt gets the whole buffer and formats those lines alone.  With
BLANK-PROBE, a blank line among them is given a word first, so that it
comes back at the level of a statement there.  Signals an error with
kiv fmt's message when it fails."
  (let ((text (buffer-substring-no-properties (point-min) (point-max)))
        (file buffer-file-name)
        (program kiv-program)
        (err (make-temp-file "kiv-fmt")))
    (unwind-protect
        (with-temp-buffer
          (insert text)
          (when blank-probe
            (goto-char (point-min))
            (forward-line (1- first))
            (dotimes (_ (1+ (- last first)))
              (when (looking-at "[ \t]*$") (replace-match "x"))
              (forward-line 1)))
          (let* ((coding-system-for-write 'utf-8-unix)
                 (coding-system-for-read 'utf-8-unix)
                 (status (apply #'call-process-region (point-min) (point-max) program
                                t (list t err) nil "fmt" "--lines" (format "%d:%d" first last)
                                (append (and file (list "--stdin-filename" file)) '("-")))))
            (unless (eql status 0)
              (error "%s" (string-trim (with-temp-buffer
                                         (insert-file-contents err)
                                         (buffer-string))))))
          (goto-char (point-min))
          (forward-line (1- first))
          (let (lines)
            (dotimes (_ (1+ (- last first)))
              (push (buffer-substring-no-properties (line-beginning-position)
                                                    (line-end-position))
                    lines)
              (forward-line 1))
            (nreverse lines)))
      (delete-file err))))

(defun kiv--indentation (line)
  "The width of LINE's leading blanks."
  (string-match "\\`[ \t]*" line)
  (string-width (match-string 0 line)))

(defun kiv-indent-line ()
  "Indent the current line as kiv fmt indents it in the whole buffer."
  (interactive)
  (let* ((line (line-number-at-pos))
         (column (kiv--indentation (car (kiv--formatted-lines line line t))))
         (offset (- (point-max) (point))))
    (indent-line-to column)
    ;; Point stays on the text it was on, or after the indentation.
    (when (> (- (point-max) offset) (point))
      (goto-char (- (point-max) offset)))))

(defun kiv-indent-region (start end)
  "Indent the lines from START to END with one run of kiv fmt."
  (interactive "r")
  (let* ((first (line-number-at-pos start))
         (last (max first (line-number-at-pos (if (and (> end start)
                                                        (save-excursion (goto-char end) (bolp)))
                                                   (1- end)
                                                 end))))
         (lines (kiv--formatted-lines first last)))
    (save-excursion
      (goto-char (point-min))
      (forward-line (1- first))
      (dolist (line lines)
        (if (string-match-p "\\`[ \t]*\\'" line)
            (delete-horizontal-space)
          (indent-line-to (kiv--indentation line)))
        (forward-line 1)))))

;;;###autoload
(define-derived-mode kiv-mode prog-mode "Kiv"
  "Major mode for Kiv sources."
  (setq-local comment-start "// ")
  (setq-local comment-start-skip "//+[ \t]*")
  (setq-local comment-end "")
  (setq-local indent-tabs-mode nil)
  (setq-local indent-line-function #'kiv-indent-line)
  (setq-local indent-region-function #'kiv-indent-region)
  (setq-local font-lock-defaults '(((kiv--next-token (0 kiv--face))) t)))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.kiv\\'" . kiv-mode))

(defun kiv--server-command (_interactive)
  "The command of the language server, as `kiv-program' names it."
  (list kiv-program "lsp"))

(defvar eglot-server-programs)
(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(kiv-mode . kiv--server-command)))

(provide 'kiv-mode)

;;; kiv-mode.el ends here
