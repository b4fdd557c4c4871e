// @ts-check
// Kiv in VS Code: the languages and grammars come from package.json; this
// starts `kiv lsp` for Kiv sources and rule files, and starts it again when
// a setting it was started with changes.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

/** @type {LanguageClient | undefined} the running client, owned here */
let client;

// The program that `kiv.path` names, as spawning it would find it: a path
// as written (from the home folder for ~/), or a name looked up on PATH;
// undefined when nothing executable is there.
function findProgram(/** @type {string} */ name) {
  const runnable = (/** @type {string} */ file) => {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.statSync(file).isFile();
    } catch {
      return false;
    }
  };
  if (name.startsWith('~/')) name = path.join(os.homedir(), name.slice(2));
  if (name.includes(path.sep)) return runnable(name) ? name : undefined;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const file = path.join(dir || '.', name);
    if (runnable(file)) return file;
  }
  return undefined;
}

// The extension's own words, French as kiv's own voice, English where VS
// Code speaks English: the server follows the same language, from the
// locale the client sends it.
const words = {
  fr: {
    open: 'Ouvrir le reglage kiv.path',
    notStarted: (/** @type {string} */ command, /** @type {string} */ reason) =>
      `Kiv : le serveur de langage "${command}" ne demarre pas (${reason}). ` +
      'Installez kiv (voir docs/editors.md) ou donnez le chemin du programme kiv dans le reglage kiv.path.',
    notFound: 'programme introuvable',
  },
  en: {
    open: 'Open the kiv.path setting',
    notStarted: (/** @type {string} */ command, /** @type {string} */ reason) =>
      `Kiv: the language server "${command}" does not start (${reason}). ` +
      'Install kiv (see docs/editors.md) or give the path of the kiv program in the kiv.path setting.',
    notFound: 'program not found',
  },
};

function said() {
  return /^en(-|$)/i.test(vscode.env.language) ? words.en : words.fr;
}

// The notification of a server that could not be started, with what to do;
// not waited for, as it stays until the user closes it.
function tellNotStarted(/** @type {string} */ program, /** @type {string} */ reason) {
  const { open, notStarted } = said();
  vscode.window.showErrorMessage(notStarted(`${program} lsp`, reason), open).then((choice) => {
    if (choice === open) vscode.commands.executeCommand('workbench.action.openSettings', 'kiv.path');
  });
}

async function start(/** @type {vscode.OutputChannel} */ output) {
  const settings = vscode.workspace.getConfiguration('kiv');
  const program = settings.get('path', 'kiv') || 'kiv';
  const found = findProgram(program);
  if (!found) {
    tellNotStarted(program, said().notFound);
    return;
  }
  const started = new LanguageClient(
    'kiv',
    'Kiv',
    { command: found, args: ['lsp'] },
    {
      documentSelector: [
        { scheme: 'file', language: 'kiv' },
        { scheme: 'untitled', language: 'kiv' },
        { scheme: 'file', language: 'kivrules' },
        { scheme: 'untitled', language: 'kivrules' },
      ],
      initializationOptions: { aligned: settings.get('alignedComments') === true },
      outputChannel: output,
    },
  );
  try {
    await started.start();
    client = started;
  } catch (e) {
    tellNotStarted(program, e instanceof Error ? e.message : String(e));
  }
}

async function stop() {
  const running = client;
  client = undefined;
  if (running) await running.stop();
}

/** @param {vscode.ExtensionContext} context */
async function activate(context) {
  const output = vscode.window.createOutputChannel('Kiv');
  context.subscriptions.push(output);
  context.subscriptions.push(
    vscode.workspace.onDidChangeConfiguration(async (change) => {
      if (!change.affectsConfiguration('kiv.path') && !change.affectsConfiguration('kiv.alignedComments')) return;
      await stop();
      await start(output);
    }),
  );
  await start(output);
}

function deactivate() {
  return stop();
}

module.exports = { activate, deactivate };
